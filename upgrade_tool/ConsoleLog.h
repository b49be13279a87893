// Where the window sends the device library's console text when not told
// otherwise: a new file console-<local time>.log in the console log folder,
// $XDG_STATE_HOME/qelvaro (by default ~/.local/state/qelvaro), made 0700
// with its missing parents; of such files the last kConsoleLogsKept stay.
// The folder is the state folder's, by its rules (StateFolder.h): never
// reached through a link, in a state folder of the user's own.
#pragma once

#include <string>

inline constexpr int kConsoleLogsKept = 10;

// The folder, StateFolder(); empty when neither XDG_STATE_HOME (an absolute
// path) nor HOME names one.
std::string ConsoleLogFolder();

// Makes the folder, opens a new log in it (write only, close-on-exec) and
// removes the oldest logs beyond the last kConsoleLogsKept, all through the
// folder's descriptor. The descriptor, with path set; -1 with problem set
// ("cannot write ...: reason", or why the folder is refused and what to do).
int OpenConsoleLog(std::string& path, std::string& problem);
