/*
 * Copies the image in chunks into anonymous memory and seals it after the last byte, so the caller
 * receives either a complete, unchangeable copy or a sentence saying what failed.
 */
#include "SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string Errno(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

}  // namespace

std::variant<FileDescriptor, std::string> SealedCopy(int fd, std::int64_t size) {
    // Without MFD_ALLOW_SEALING the kernel would refuse the seals added at the end.
    FileDescriptor copy(::memfd_create("qelvaro-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.Valid()) return Errno("no memory file for a copy of the image");
    std::vector<char> chunk(1 << 16);
    for (std::int64_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, chunk.size()));
        const ssize_t got = ::pread(fd, chunk.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Errno("the image cannot be read");
        if (got == 0) return std::string("the image changed while it was read (it became shorter)");
        // A write may take fewer bytes than offered; the rest goes to the following offset before
        // more is read.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(copy.Get(), chunk.data() + put, static_cast<std::size_t>(got - put), at + put);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Errno("no memory for a copy of the image");
            put += n;
        }
        at += got;
    }
    // Sealing has to come last, since F_SEAL_WRITE blocks further writes; F_SEAL_SEAL then fixes
    // the set of seals.
    if (::fcntl(copy.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return Errno("the copy of the image cannot be sealed");
    return copy;
}
