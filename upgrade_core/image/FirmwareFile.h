// The firmware image of the connected headset: the file named by its
// product string followed by ".bin", in the program's folder. Exactly one
// name is possible for a product string; no other file is ever looked for.
#pragma once

#include <cstdint>
#include <string>

#include "FileDescriptor.h"
#include "MurtelaHID.h"

// folder (ending with the path separator) + product + ".bin". The product
// string comes from the device, so a string that would name something
// outside the folder gives an empty path: one holding '/', '\\' or NUL,
// ".", "..", or the empty string. An empty folder gives an empty path too.
std::wstring FirmwareFilePath(const std::wstring& folder, const std::wstring& product);

// The largest image the library sends: it counts the bytes sent in a signed
// 32-bit number, in whole data reports.
inline constexpr std::int64_t kLargestImage = (INT32_MAX / (MURTELA_REPORT_SIZE - 1)) * (MURTELA_REPORT_SIZE - 1);

// What is at path, looked at as the library will open it: by exactly that
// name (letter case counts; converted as FileName.h says), without
// blocking, following a link. Only a regular file that this user can read,
// that is not empty and that the library can send whole is worth putting
// the headset into update mode for. The one limit of the path's length is
// the system's (PATH_MAX).
struct FirmwareCheck {
    enum class State {
        Usable,
        Missing,   // nothing by that name (a link to nothing counts as nothing), or no name at all
        Unusable,  // something is there that cannot be sent: problem says why
    };
    State state = State::Missing;
    // For Unusable, one line naming the file: "<path>: permission denied",
    // "<path> is empty", "<path> is not a regular file", "<path> is larger
    // than the library can send (N bytes)".
    std::wstring problem;
    std::int64_t size = 0;  // Usable: the image's size in bytes
};

// The image opened once, for everything that follows: its signature and
// digest are checked through this descriptor and the library is given the
// same open file (FileDescriptor::ProcPath), so an image replaced by name
// meanwhile is never half-used. The descriptor is open when Usable.
struct FirmwareImage {
    FirmwareCheck check;
    FileDescriptor file;
};
FirmwareImage OpenFirmwareImage(const std::wstring& path);
