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

// The last step before lines reach a stream: text written for a terminal
// already (escaped outside text, TAB-separated columns, LF-ended lines),
// with any control character still in it (C0 but TAB and LF, DEL, C1) and
// any byte that is not valid UTF-8 escaped as above; backslashes stay, so
// that text escaped before is shown unchanged.
std::string WithoutRawControls(std::string_view lines);

// The same for JSON Lines: JSON escapes C0 itself, but may carry DEL and
// C1 raw inside its strings; they become \u007f and \u0080 to \u009f,
// which read back as the same text. A C0 byte left (but the LF that ends
// each line) becomes \u00XX.
std::string JsonWithoutRawControls(std::string_view json);
