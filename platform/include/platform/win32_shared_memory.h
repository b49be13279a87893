// Named file mappings on POSIX shared memory. The mapping N is the object
// "/N.<euid>", as Windows keeps a bare name in the caller's session; created
// owner-only (0600), and another user's object is refused. As on Windows it
// lives while any process holds a handle (one that is killed leaves it behind
// for the next creator). A view outlives its handle.
#pragma once

#include <optional>
#include <string>

#include "win32_types.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

struct SECURITY_ATTRIBUTES;  // never defined: only null is accepted

namespace platform {
// The shared memory object behind the mapping `name` ("/name.<euid>");
// nullopt for a name that cannot be one (empty, or holding a '/').
std::optional<std::string> SharedMemoryObjectName(LPCWSTR name);
}  // namespace platform

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     std::size_t numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
