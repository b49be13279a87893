// Outside text (the headset's strings, file names, configuration values,
// history fields) as it may be shown on a terminal: its control characters
// written out, so that none of them moves the cursor, sets a title, rings,
// or starts a line of its own.
#pragma once

#include <string>
#include <string_view>

// text with C0 (0x00-0x1F), DEL and C1 (U+0080-U+009F) escaped: "\t", "\n",
// "\r", "\x1b", "\x7f", "\u009b"; a backslash as "\\", so that no text
// shows what an escape shows; each byte that is not part of valid UTF-8 as
// "\xff". Everything else, UTF-8 letters too, stays as it is.
std::string EscapedForTerminal(std::string_view text);
