#include "NumberText.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cwchar>
#include <cwctype>

namespace {

int ClampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// wcstoll already skips white space, takes a sign and (base 16) a 0x
// prefix, and saturates; only the 32-bit clamp is ours.
int ParseInteger(const std::wstring& text, int base) {
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), nullptr, base);
    return ClampToInt(value);
}

}  // namespace

int ParseHexId(const std::wstring& text) { return ParseInteger(text.substr(0, 15), 16); }

int ParseIndex(const std::wstring& text) { return ParseInteger(text, 10); }

int ParseProgress(const std::wstring& text) {
    // Only a decimal number counts: "inf", "nan" and hexadecimal floats are
    // not progress texts.
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    if (i >= text.size() || !(std::iswdigit(text[i]) || text[i] == L'.')) return 0;
    if (text.compare(i, 2, L"0x") == 0 || text.compare(i, 2, L"0X") == 0) return 0;
    const double value = std::wcstod(text.c_str(), nullptr);
    if (std::isnan(value)) return 0;
    return ClampToInt(static_cast<long long>(std::trunc(std::fmax(std::fmin(value, 1e18), -1e18))));
}
