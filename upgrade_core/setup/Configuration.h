// The configuration file "QelvaroConfig.ini" in the program's folder:
// section "hidConnect", keys "vid" and "pid", read through the profile
// reader (missing file or key: empty text; values cut to 259 characters).
#pragma once

#include <string>

// Empty when the program's folder is unknown (never a path relative to the
// current directory).
std::wstring ConfigurationFilePath();

struct ConfiguredIds {
    std::wstring vid;
    std::wstring pid;
    // Not read: running as root, and another user can change the file or
    // the program folder (ProgramRoots.h says which and why).
    bool refused = false;
};
ConfiguredIds ReadConfiguredIds();
