// The status channel's text as the dialog reads it: the library's last
// message, a NUL-terminated 8-bit text in the ANSI code page, widened. The
// library writes the block without a lock while the dialog reads it, so the
// bytes are loaded one by one, atomically, and at most 127 of them are
// taken: a reader never leaves the block. A null view reads as empty.
#pragma once

#include <string>

std::wstring ReadStatusChannel(const char* view);

// The same text as the library wrote it, 8-bit.
std::string ReadStatusText(const char* view);
