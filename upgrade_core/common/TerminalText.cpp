#include "TerminalText.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& shown, const char* prefix, unsigned char byte) {
    shown += prefix;
    shown += kHexDigits[byte >> 4];
    shown += kHexDigits[byte & 0xF];
}

bool InRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence of two to four bytes at the start of
// text (no overlong form, no surrogate, nothing above U+10FFFF); 0 when there
// is none.
std::size_t SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!InRange(text, 1, low, high)) return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (!InRange(text, at, 0x80, 0xBF)) return 0;
    return length;
}

// text escaped; `lines`: it is written for a terminal already, so its TABs,
// LFs and backslashes (those of escapes made before) stay as they are.
std::string Escaped(std::string_view text, bool lines) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            const std::size_t length = SequenceLength(text.substr(at));
            if (length == 0) {
                AppendHex(shown, "\\x", byte);
                ++at;
            } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
                AppendHex(shown, "\\u00", static_cast<unsigned char>(text[at + 1]));  // C1
                at += length;
            } else {
                shown.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        ++at;
        if (lines && (byte == '\\' || byte == '\t' || byte == '\n')) {
            shown += static_cast<char>(byte);
            continue;
        }
        switch (byte) {
            case '\\':
                shown += "\\\\";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    AppendHex(shown, "\\x", byte);
                else
                    shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace

std::string EscapedForTerminal(std::string_view text) { return Escaped(text, false); }

std::string WithoutRawControls(std::string_view lines) { return Escaped(lines, true); }

std::string JsonWithoutRawControls(std::string_view json) {
    std::string shown;
    shown.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte == 0x7F) {
            shown += "\\u007f";
        } else if (byte == 0xC2 && InRange(json, at + 1, 0x80, 0x9F)) {
            AppendHex(shown, "\\u00", static_cast<unsigned char>(json[++at]));
        } else if (byte < 0x20 && byte != '\n') {
            AppendHex(shown, "\\u00", byte);
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}
