// The folder of the user's own state: $XDG_STATE_HOME/qelvaro (by default
// ~/.local/state/qelvaro). The window's console logs and the upgrade
// history live there.
#pragma once

#include <filesystem>
#include <string>

// The folder, from the environment; empty when neither XDG_STATE_HOME (an
// absolute path) nor HOME names one.
std::filesystem::path StateFolder();

// Makes each missing folder of the path, owner-only (0700 whatever the
// umask). Whether the folder is there afterwards; errno set when not.
bool MakeOwnerOnlyFolders(const std::filesystem::path& folder);
