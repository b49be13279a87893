// The folder of the user's own state: $XDG_STATE_HOME/qelvaro (by default
// ~/.local/state/qelvaro). The window's console logs and the upgrade
// history live there.
//
// The state folder ($XDG_STATE_HOME, or ~/.local/state; while it is missing,
// the nearest folder above it) is used only when it belongs to the effective
// user and neither group nor others may write to it. Root started with a
// user's environment (sudo -E, su -m), or with a state folder reached
// through what another user may change (a link of theirs on the way, a
// folder above of theirs: TrustRoots.h), keeps its state in its own folder
// instead, from the password database, and says so once on standard error;
// any other user is refused. Below the state folder nothing is reached
// through a link: the qelvaro folder and its files are opened without
// following one, the files as regular files only, and never waiting on one
// (a FIFO).
#pragma once

#include <filesystem>
#include <string>

// The qelvaro folder this process keeps its state in; empty when neither
// XDG_STATE_HOME (an absolute path) nor HOME names one.
std::filesystem::path StateFolder();

// The path as shown to people: each control character as \xNN, so that a
// path from the environment cannot steer a terminal.
std::string PathText(const std::filesystem::path& path);

// Opens a qelvaro folder (O_DIRECTORY, close-on-exec, for the *at() calls),
// after checking its parent, the state folder, by the rule above; with
// make, making it and the missing folders above it (0700 whatever the
// umask). what names what is kept there in the refusals ("the history").
// The descriptor; -1 with problem set to a refusal that says what to do, or
// with problem empty and errno set (ENOENT: without make, it is not there).
int OpenStateFolder(const std::filesystem::path& folder, const char* what, bool make, std::string& problem);

// Opens file, in the folder a descriptor of OpenStateFolder() opened, with
// flags (and mode, for O_CREAT): without following a link, without waiting
// (O_NONBLOCK, cleared once open), as a regular file of the effective user
// only, checked on the descriptor it returns. -1 as OpenStateFolder() tells
// it (ENOENT: not there, EEXIST: there, for O_EXCL).
int OpenStateFile(int folder, const std::filesystem::path& file, int flags, const char* what, std::string& problem);
