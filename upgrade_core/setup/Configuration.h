// The configuration file "QelvaroConfig.ini" in the program's folder:
// section "hidConnect", keys "vid" and "pid", read through the profile
// reader (missing file or key: empty text; values cut to 259 characters,
// and at a NUL, which the reader tells).
#pragma once

#include <cstdint>
#include <string>

// Empty when the program's folder is unknown (never a path relative to the
// current directory).
std::wstring ConfigurationFilePath();

// The profile reader reads no more of a file than this.
inline constexpr std::uintmax_t kConfigurationFileLimit = 64 * 1024;

struct ConfiguredIds {
    std::wstring vid;  // up to a NUL it holds
    std::wstring pid;
    // What the texts alone do not show: a NUL inside a value (the text
    // stops there), and the file's size (past kConfigurationFileLimit the
    // rest is never read).
    bool vidHoldsNul = false;
    bool pidHoldsNul = false;
    std::uintmax_t fileSize = 0;
    // How many sections are named hidConnect (each key is read where it
    // first appears: a second one is easily overlooked).
    int sections = 0;
    // Not read: running as root, and another user can change the file or
    // the program folder (ProgramRoots.h says which and why).
    bool refused = false;
};
// The program folder's file, or the one at path; opened and checked as a
// root of trust (TrustRoots.h), and read through the descriptor checked.
ConfiguredIds ReadConfiguredIds();
ConfiguredIds ReadConfiguredIds(const std::wstring& path);
