// Named file mappings on POSIX shared memory. The mapping N is the object
// "/N.<euid>", as Windows keeps a bare name in the caller's session; created
// owner-only (0600), and another user's object is refused. As on Windows it
// lives while any process holds a handle (one that is killed leaves it behind
// for the next creator). A view outlives its handle.
//
// A name in the process's own namespace, PROCESS_MAPPING_PREFIX "N", is the
// object "/N.<euid>.<pid>": the calling process's, which the program and the
// libraries it loads name alike and no other process does. Any user may make
// an object under any name, so it is the first of a sequence:
// "/N.<euid>.<pid>", then "/N.<euid>.<pid>.1", ".2", ... Creating one first
// removes the objects of this sequence stem of this user that no process
// holds any more (left by a process that was killed), then makes the first
// name that is free, exclusively: an object still under a name is never
// used. Another user's is passed by; this user's, left by an earlier process
// of the same id, is removed once no one holds it, or passed by when a
// process still holds it after a moment's wait. A
// name held by something else of this user's (a folder) ends the creation
// (ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED). Opening one opens, of this
// user's objects in the sequence, the one this process holds open (its
// maker's handle), else the first: the layer is linked into the program and
// into the libraries it loads alike, so no variable tells one the name the
// other chose.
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

// Not a Windows namespace: this platform's own, for a mapping of one process.
#define PROCESS_MAPPING_PREFIX L"Process\\"

namespace platform {
// The shared memory object behind the mapping `name` ("/name.<euid>", or
// "/N.<euid>.<pid>" for PROCESS_MAPPING_PREFIX "N"); nullopt for a name that
// cannot be one (empty, or holding a '/').
std::optional<std::string> SharedMemoryObjectName(LPCWSTR name);
// The same object as a path in the file system ("/dev/shm/name.<euid>"), to
// name it to people.
std::optional<std::string> SharedMemoryObjectPath(LPCWSTR name);
}  // namespace platform

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     std::size_t numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
