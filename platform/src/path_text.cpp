/*
 * Both directions use the locale's code set and escape what it cannot hold, so the two must change
 * together.
 */
#include "path_text.h"

#include "iconv_text.h"

namespace platform {

std::wstring WideFromNativePath(std::string_view path) {
    auto wide = DecodeBytes(path, LocaleCodeSet(), InvalidBytes::Escape);
    if (wide) return *wide;
    // Unknown code set: keep the bytes reversibly.
    std::wstring escaped;
    // ASCII stays as it is; byte 0xE9 becomes U+DCE9.
    for (unsigned char c : path) escaped.push_back(c < 0x80 ? c : static_cast<wchar_t>(0xDC00 + c));
    return escaped;
}

std::optional<std::string> NativePathFromWide(std::wstring_view path) {
    return EncodeWide(path, LocaleCodeSet(), Unrepresentable::Escape);
}

}  // namespace platform
