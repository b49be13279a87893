// The status channel's shared memory object: one per process,
// "MURTELA_EXE_HID" with the effective user id and the id of the process
// that made it, as the program and the library it loads both name it.
#pragma once

#include <string>
#include <unistd.h>

inline std::string ChannelObject(pid_t pid = ::getpid()) {
    return "/MURTELA_EXE_HID." + std::to_string(::geteuid()) + "." + std::to_string(pid);
}
