// Reading a profile (INI) file, with the Windows profile reader's rules:
// section and key names compare without regard to letter case, the first
// matching key of the first matching section wins, the value is trimmed of
// blanks and tabs and of one pair of enclosing quotes, a missing file,
// section or key gives the default (trailing blanks removed), and the result
// is cut to size - 1 characters and terminated. The file's bytes are text in
// the locale's code set (CP_ACP) unless a byte-order mark says otherwise.
// Only a regular file is read, without blocking, up to its first 64 KiB
// (src/profile.cpp has the full rules). Returns the number of characters copied.
#pragma once

#include "win32_types.h"

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returnedString,
                               DWORD size, LPCWSTR fileName);
