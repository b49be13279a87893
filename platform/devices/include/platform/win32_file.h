// Opening a HID interface by its path (see win32_setupapi.h). Any other path
// is opened as the file system path it is.
#pragma once

#include "platform/win32_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;

struct SECURITY_ATTRIBUTES;

// INVALID_HANDLE_VALUE on failure, with GetLastError() ERROR_ACCESS_DENIED
// (no permission on the node), ERROR_FILE_NOT_FOUND (the device is gone) or
// another code (platform::ErrnoOfError gives the cause). A handle on a path
// that a live device information set listed carries that interface's facts
// for the HidD_ calls. Only OPEN_EXISTING is offered. An access of 0 opens
// for queries only (HidD_GetAttributes, HidD_GetProductString): no rights on
// the node are needed.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
