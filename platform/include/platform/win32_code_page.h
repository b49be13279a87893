// Conversions between 8-bit text and wide text.
//
// CP_ACP is the code set of the process locale (nl_langinfo(CODESET) after
// setlocale(LC_ALL, "")), converted with iconv; CP_UTF8 is UTF-8. Wide text
// is wchar_t, one UTF-32 unit per character (Windows counts UTF-16 units).
// A length of -1 means "up to and including the terminator". With no output
// buffer (capacity 0) the functions return the size needed; when the buffer
// is too small they return 0 with ERROR_INSUFFICIENT_BUFFER.
//
// MultiByteToWideChar turns a byte sequence that is not valid in the code
// set into U+FFFD. WideCharToMultiByte writes the default character (or "?"
// when none is given) for each character the code set cannot hold, and sets
// *usedDefaultChar when one was needed.
#pragma once

#include "win32_types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideCapacity);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteCapacity, LPCSTR defaultChar, BOOL* usedDefaultChar);
