#include "FileName.h"

namespace {

constexpr wchar_t kCarriedByte = 0xDC00;

bool IsCarriedByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The character of the UTF-8 sequence at the start of bytes and its length;
// a length of 0 when it is no valid sequence (overlong, a surrogate, beyond
// U+10FFFF, cut short).
std::pair<char32_t, std::size_t> DecodeOne(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(next)) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

}  // namespace

std::wstring WideFileName(std::string_view bytes) {
    std::wstring wide;
    while (!bytes.empty()) {
        const auto [c, length] = DecodeOne(bytes);
        if (length == 0) {
            wide.push_back(static_cast<wchar_t>(kCarriedByte + static_cast<unsigned char>(bytes[0])));
            bytes.remove_prefix(1);
        } else {
            wide.push_back(static_cast<wchar_t>(c));
            bytes.remove_prefix(length);
        }
    }
    return wide;
}

std::optional<std::string> FileNameBytes(std::wstring_view name) {
    std::string bytes;
    for (const wchar_t wc : name) {
        const auto c = static_cast<char32_t>(wc);
        if (IsCarriedByte(wc)) {
            bytes.push_back(static_cast<char>(c - kCarriedByte));
        } else if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        } else if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return bytes;
}
