/*
 * Takes the status from the open descriptor, so it describes the very file opened.
 */
#include "OpenedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int StatOpenedFile(const char* path, struct stat& info) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // Saved before close, which may change errno.
    const int result = ::fstat(fd, &info) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}
