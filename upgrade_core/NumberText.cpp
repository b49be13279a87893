#include "NumberText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>
#include <system_error>

namespace {

int ClampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// wcstoll already skips white space, takes a sign and (base 16) a 0x
// prefix, and saturates; only the 32-bit clamp is ours.
int ParseInteger(const std::wstring& text, int base) {
    const long long value = std::wcstoll(text.c_str(), nullptr, base);
    return ClampToInt(value);
}

}  // namespace

int ParseHexId(const std::wstring& text) { return ParseInteger(text.substr(0, 15), 16); }

bool IsDeviceId(const std::wstring& text) { return (ParseHexId(text) & 0xFFFF) != 0; }

int ParseIndex(const std::wstring& text) { return ParseInteger(text, 10); }

int ParseProgress(const std::wstring& text) {
    // The library writes a '.' whatever the locale, so the number is read
    // without the locale (from_chars). Only a decimal number counts: "inf",
    // "nan" and hexadecimal floats are not progress texts.
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i >= text.size() || !(std::iswdigit(text[i]) || text[i] == L'.')) return 0;
    std::string number;
    for (; i < text.size() && text[i] < 0x80 && number.size() < 64; ++i) number.push_back(static_cast<char>(text[i]));
    double value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
        const std::string_view read(number.data(), static_cast<std::size_t>(parsed.ptr - number.data()));
        const bool tooSmall = read.find("e-") != read.npos || read.find("E-") != read.npos;
        value = tooSmall ? 0 : HUGE_VAL;
    }
    if (negative) value = -value;
    return ClampToInt(static_cast<long long>(std::trunc(std::fmax(std::fmin(value, 1e18), -1e18))));
}
