// Text conversion between a code set's bytes and wchar_t through iconv;
// the engine under the CP_ACP conversions and the path texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The process locale's code set, e.g. "UTF-8" or "ANSI_X3.4-1968".
std::string LocaleCodeSet();

enum class InvalidBytes {
    Replace,  // each invalid byte becomes U+FFFD
    Escape,   // each invalid byte b becomes U+DC00 + b (undone by EncodeWide's Escape)
};

enum class Unrepresentable {
    Substitute,  // each such character becomes the substitute bytes
    Escape,      // U+DC80..U+DCFF become their byte again; anything else fails
};

// Nullopt only when the code set itself is unknown to iconv.
std::optional<std::wstring> DecodeBytes(std::string_view bytes, const std::string& codeSet, InvalidBytes invalid);

// Nullopt when the code set is unknown, or with Unrepresentable::Escape when
// a character cannot be written. usedSubstitute (optional) tells whether a
// substitute was written.
std::optional<std::string> EncodeWide(std::wstring_view text, const std::string& codeSet, Unrepresentable policy,
                                      std::string_view substitute = {}, bool* usedSubstitute = nullptr);

}  // namespace platform
