// The window program's command line: qelvaro [--console FILE], qelvaro
// --help, qelvaro --version. Read before any window exists.
#pragma once

#include <string>
#include <vector>

struct WindowOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    // Where the library's console text goes: empty for the console log
    // folder, "-" for standard output, else this file.
    std::string consoleFile;
    std::string error;  // UsageError: what is wrong
};

// How the program ends when it runs no window: sysexits' codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;         // EX_USAGE
inline constexpr int kExitCannotCreate = 73;  // EX_CANTCREAT: the console file

// The arguments after the program's name.
WindowOptions ParseWindowOptions(const std::vector<std::string>& args);

extern const char* const kWindowUsage;
extern const char* const kWindowHelp;
