// The status channel's shared memory object: one per user, "MURTELA_EXE_HID"
// with the effective user id, as the program and the library both name it.
#pragma once

#include <string>
#include <unistd.h>

inline std::string ChannelObject() { return "/MURTELA_EXE_HID." + std::to_string(::geteuid()); }
