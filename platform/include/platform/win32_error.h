// The calling thread's last error code.
#pragma once

#include "win32_types.h"

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

DWORD GetLastError();
void SetLastError(DWORD code);

namespace platform {
// An errno value with no Windows counterpart travels as an application-defined
// code (Windows reserves bit 29 for those): kErrnoError | errno.
inline constexpr DWORD kErrnoError = 0x20000000;

// The closest Windows error code of an errno value: ENOENT, ENODEV, ENXIO are
// ERROR_FILE_NOT_FOUND (the object is gone), EACCES and EPERM are
// ERROR_ACCESS_DENIED; any errno without a counterpart is kErrnoError | errno.
DWORD ErrorFromErrno(int err);
// The errno a code carries (see kErrnoError), or 0.
int ErrnoOfError(DWORD code);
}  // namespace platform
