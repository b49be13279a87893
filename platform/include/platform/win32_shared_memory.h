// Named file mappings backed by POSIX shared memory.
//
// A mapping named N is the shared memory object "/N". CreateFileMappingW
// creates it owner-only (mode 0600, whatever the umask) or opens an existing
// one (then GetLastError() is ERROR_ALREADY_EXISTS); OpenFileMappingW only
// opens. An object that another user owns is refused (ERROR_ACCESS_DENIED),
// as another user's session objects are out of reach on Windows. Only page-file mappings (no file handle) exist here. A
// view stays valid after its mapping handle is closed, until UnmapViewOfFile or the end of the process. As on Windows,
// the name lives while a handle to it is open in some process: when the last handle closes, or the last process holding
// one ends normally, the object is removed. (A process that is killed leaves
// the object behind; the next program to create it clears and reuses it.)
#pragma once

#include "win32_types.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

struct SECURITY_ATTRIBUTES;  // never defined: only null is accepted

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     std::size_t numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
