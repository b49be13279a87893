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
