// The profile reader on inih.
//
// inih as built by Debian reads lines of at most 200 bytes and strips inline
// ";" comments, neither of which the Windows reader does. So each physical
// line is read here, whole, and handed to inih in a short form that names
// the section or the key/value pair by its index in a side table: inih
// keeps the file's structure (sections, comments, pairs) and the texts come
// back untouched from the table, to be compared and trimmed by the Windows
// rules.
#include "platform/win32_profile.h"

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <ini.h>
#include <sstream>
#include <string>
#include <vector>

#include "iconv_text.h"
#include "path_text.h"

namespace {

struct Pair {
    std::wstring key;
    std::wstring value;
};

struct Parse {
    std::vector<std::wstring> lines;  // the file, decoded, one entry per line
    size_t next = 0;
    std::vector<std::wstring> sections;
    std::vector<Pair> pairs;
    std::wstring wantedSection;
    std::wstring wantedKey;
    bool found = false;
    std::wstring value;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring Trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::wstring(s.substr(b, e - b));
}

std::wstring TrimValue(std::wstring_view raw) {
    std::wstring v = Trim(raw);
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

bool SameName(const std::wstring& a, const std::wstring& b) { return ::wcscasecmp(a.c_str(), b.c_str()) == 0; }

// The file's text: UTF-16LE or UTF-8 when it starts with their byte order
// mark, otherwise the locale's code set.
std::wstring DecodeFile(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return out;  // surrogate pairs stay as two units; INI names are plain text
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        return platform::DecodeBytes(std::string_view(bytes).substr(3), "UTF-8", platform::InvalidBytes::Replace)
            .value_or(L"");
    return platform::DecodeBytes(bytes, platform::LocaleCodeSet(), platform::InvalidBytes::Replace).value_or(L"");
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L'\n') {
            if (!current.empty() && current.back() == L'\r') current.pop_back();
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// inih's line source: one line of the file in its short form.
char* NextLine(char* str, int num, void* stream) {
    auto* p = static_cast<Parse*>(stream);
    if (p->next >= p->lines.size()) return nullptr;
    std::wstring line = Trim(p->lines[p->next++]);
    std::string shortForm;
    if (!line.empty() && line.front() == L'[') {
        size_t close = line.find(L']');
        std::wstring name = Trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
        shortForm = "[s" + std::to_string(p->sections.size()) + "]";
        p->sections.push_back(std::move(name));
    } else if (!line.empty() && line.front() != L';') {
        size_t eq = line.find(L'=');
        if (eq != std::wstring::npos) {
            shortForm = "k" + std::to_string(p->pairs.size()) + "=v";
            p->pairs.push_back({Trim(line.substr(0, eq)), line.substr(eq + 1)});
        }
    }
    // The short form is always far below inih's line limit.
    std::snprintf(str, static_cast<size_t>(num), "%s\n", shortForm.c_str());
    return str;
}

int OnPair(void* user, const char* section, const char* name, const char* /*value*/) {
    auto* p = static_cast<Parse*>(user);
    if (p->found || section[0] != 's' || name[0] != 'k') return 1;
    size_t s = std::stoul(section + 1);
    size_t k = std::stoul(name + 1);
    if (s < p->sections.size() && k < p->pairs.size() && SameName(p->sections[s], p->wantedSection) &&
        SameName(p->pairs[k].key, p->wantedKey)) {
        p->found = true;
        p->value = TrimValue(p->pairs[k].value);
    }
    return 1;
}

bool ReadFile(LPCWSTR fileName, std::string& bytes) {
    auto native = platform::NativePathFromWide(fileName);
    if (!native) return false;
    std::ifstream in(*native, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

DWORD CopyOut(const std::wstring& text, LPWSTR out, DWORD size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
    return static_cast<DWORD>(n);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returnedString,
                               DWORD size, LPCWSTR fileName) {
    if (returnedString == nullptr || size == 0) return 0;
    std::wstring fallback = defaultValue ? defaultValue : L"";
    while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();
    // Listing sections or keys (a null name) is not offered.
    if (appName == nullptr || keyName == nullptr || fileName == nullptr) return CopyOut(L"", returnedString, size);

    std::string bytes;
    if (!ReadFile(fileName, bytes)) return CopyOut(fallback, returnedString, size);

    Parse parse;
    parse.lines = SplitLines(DecodeFile(bytes));
    parse.wantedSection = appName;
    parse.wantedKey = keyName;
    ini_parse_stream(NextLine, &parse, OnPair, &parse);
    return CopyOut(parse.found ? parse.value : fallback, returnedString, size);
}
