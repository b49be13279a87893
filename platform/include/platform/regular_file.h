// Opening a file that a user may have replaced with something else: the open
// never blocks (a FIFO or a device node would), links are followed (an
// administrator may point a name at a versioned file), and only a regular
// file is used. The program's configuration, the firmware check and the
// library's image all open files this one way.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// A read-only descriptor (close-on-exec) of whatever `path` names, opened
// without blocking and without taking a terminal; -1 with errno set.
int OpenWithoutBlocking(const char* path);

// 0 with the status of what `path` names, looked at as OpenRegularFile opens
// it; otherwise the errno of the failed open.
int StatWithoutBlocking(const char* path, struct stat& info);

// A read-only descriptor (close-on-exec) of the regular file at `path`; -1
// with errno set when it cannot be opened, EINVAL when it is not a regular
// file.
int OpenRegularFile(const char* path);

// The first `limit` bytes of the regular file at `path`; nullopt with errno
// set as OpenRegularFile sets it, or when it cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

}  // namespace platform
