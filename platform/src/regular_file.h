// Reading a small file that a user may have replaced with something else:
// only a regular file is read, its open never blocks (a FIFO or a device
// node would), and at most `limit` bytes are taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The first `limit` bytes of the regular file at `path`; nullopt with errno
// set when it cannot be opened or read, EINVAL when it is not a regular file.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace platform
