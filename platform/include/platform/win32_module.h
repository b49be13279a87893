// Module loading: dlopen/dlsym. GetModuleFileNameW(nullptr, ...) gives the
// running program's file (/proc/self/exe, links resolved).
#pragma once

#include "win32_types.h"

HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// Copies the program's full path into buffer (size characters, terminator
// included). Returns its length; when it does not fit, the text is cut to
// size - 1 characters, the result is size and the last error is
// ERROR_INSUFFICIENT_BUFFER. Only a null module (the program) is supported.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace platform {
// The separator of path components, where Windows code looks for '\\'.
inline constexpr wchar_t kPathSeparator = L'/';
}  // namespace platform
