// The profile (INI) reader, our own. Its rules, as the Windows reader's:
// - The file is read by ReadRegularFile: a regular file only, never blocking,
//   at most kProfileLimit bytes (a longer file is read up to the bound).
// - Text: UTF-16LE or UTF-8 after their byte-order mark, else the locale's
//   code set. Lines end at "\n"; a "\r" before it is dropped (CRLF).
// - Each line is trimmed of blanks and tabs. "[name]" starts a section (the
//   name trimmed; a missing "]" takes the rest of the line). A line starting
//   with ";" is a comment. "key=value" is a pair: the key is trimmed, the
//   value is trimmed and loses one pair of enclosing quotes ("" or ''); a ";"
//   inside a value is part of it. Any other line, and pairs before the first
//   section, are ignored.
// - Section and key names compare without regard to letter case; the first
//   matching pair in the file wins. Lines and values have no length limit:
//   only the caller's buffer cuts a value.
#include <cwchar>
#include <string>
#include <string_view>

#include "iconv_text.h"
#include "path_text.h"
#include "platform/win32_profile.h"
#include "platform/regular_file.h"

namespace {

constexpr size_t kProfileLimit = 64 * 1024;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::wstring_view Unquote(std::wstring_view v) {
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool SameName(std::wstring_view a, const wchar_t* b) { return ::wcscasecmp(std::wstring(a).c_str(), b) == 0; }

std::wstring DecodeFile(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return out;  // surrogate pairs stay as two units; INI names are plain text
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return platform::DecodeBytes(bytes.substr(3), "UTF-8", platform::InvalidBytes::Replace).value_or(L"");
    return platform::DecodeBytes(bytes, platform::LocaleCodeSet(), platform::InvalidBytes::Replace).value_or(L"");
}

// The value of the first `key` in a section named `section`, by the rules above.
std::optional<std::wstring> FindValue(std::wstring_view text, const wchar_t* section, const wchar_t* key) {
    bool inSection = false;
    while (!text.empty()) {
        size_t end = text.find(L'\n');
        std::wstring_view line = text.substr(0, end);
        text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
        if (line.ends_with(L'\r')) line.remove_suffix(1);
        line = Trim(line);
        if (line.starts_with(L'[')) {
            size_t close = line.find(L']');
            inSection = SameName(Trim(line.substr(1, close == std::wstring_view::npos ? close : close - 1)), section);
        } else if (inSection && !line.starts_with(L';')) {
            size_t eq = line.find(L'=');
            if (eq != std::wstring_view::npos && SameName(Trim(line.substr(0, eq)), key))
                return std::wstring(Unquote(Trim(line.substr(eq + 1))));
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> ReadProfile(LPCWSTR fileName) {
    auto native = platform::NativePathFromWide(fileName);
    if (!native) return std::nullopt;
    auto bytes = platform::ReadRegularFile(*native, kProfileLimit);
    if (!bytes) return std::nullopt;
    return DecodeFile(*bytes);
}

DWORD CopyOut(std::wstring_view text, LPWSTR out, DWORD size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
    return static_cast<DWORD>(n);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returnedString,
                               DWORD size, LPCWSTR fileName) {
    if (returnedString == nullptr || size == 0) return 0;
    std::wstring_view fallback = defaultValue ? defaultValue : L"";
    while (fallback.ends_with(L' ')) fallback.remove_suffix(1);
    // Listing sections or keys (a null name) is not offered.
    if (appName == nullptr || keyName == nullptr || fileName == nullptr) return CopyOut(L"", returnedString, size);

    auto text = ReadProfile(fileName);
    auto value = text ? FindValue(*text, appName, keyName) : std::nullopt;
    return value ? CopyOut(*value, returnedString, size) : CopyOut(fallback, returnedString, size);
}
