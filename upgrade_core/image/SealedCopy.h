// The image as it is checked and sent: a copy in a memory file that nobody
// can write, grow or shrink once it is sealed. Whatever is later written
// into the image's own file, or put in its name, the digest, the signature
// check and the library's download all read these very bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "FileDescriptor.h"

// Copies the first `size` bytes of `fd` (read by position) into a sealed
// memory file. The file, or why it could not be made: "the image changed
// while it was read", "no memory for a copy of the image (...)".
std::variant<FileDescriptor, std::string> SealedCopy(int fd, std::int64_t size);
