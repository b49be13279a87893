/*
 * Opens, checks and reads files through one descriptor, so the type check and the read concern the
 * same file even if the path is replaced meanwhile.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Closes fd keeping the errno that explains why.
void CloseKeepingErrno(int fd) {
    // close may overwrite errno, which callers read after the failure.
    const int err = errno;
    ::close(fd);
    errno = err;
}

}  // namespace

// O_NONBLOCK lets a FIFO without a writer open at once; O_NOCTTY keeps a terminal from becoming
// the controlling one.
int OpenWithoutBlocking(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

// Returns 0 or the errno value itself, unlike the -1 of the open functions.
int StatWithoutBlocking(const char* path, struct stat& info) {
    const int fd = OpenWithoutBlocking(path);
    if (fd < 0) return errno;
    const int result = ::fstat(fd, &info) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int OpenRegularFile(const char* path) {
    const int fd = OpenWithoutBlocking(path);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0) return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    // read may deliver less than asked, so it repeats until the limit or the end of the file.
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CloseKeepingErrno(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

}  // namespace platform
