#include "CharConv.h"

#include <cstring>
#include <cwchar>

#include "platform/win32_code_page.h"

CCharConv::CCharConv() : m_pDefaultChar(new char[2]{' ', '\0'}) {}

CCharConv::~CCharConv() { delete[] m_pDefaultChar; }

wchar_t* CCharConv::AnsiToWide(const char* text) {
    int length = text ? static_cast<int>(std::strlen(text)) : 0;
    int n = length > 0 ? MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0) : 0;
    auto* wide = new wchar_t[static_cast<size_t>(n) + 1];
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, length, wide, n);
    wide[n] = L'\0';
    return wide;
}

char* CCharConv::WideToAnsi(const wchar_t* text) {
    int length = text ? static_cast<int>(std::wcslen(text)) : 0;
    int n = length > 0 ? WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, m_pDefaultChar, nullptr) : 0;
    auto* ansi = new char[static_cast<size_t>(n) + 1];
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, ansi, n, m_pDefaultChar, nullptr);
    ansi[n] = '\0';
    return ansi;
}
