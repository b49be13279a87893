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

// The download's progress as a whole percent (0 to 100) of a channel text
// such as "37.50\n"; -1 when the text is not a progress number (a result or
// other message), which leaves a progress display where it is.
int ProgressPercent(const std::string& text);
