#include "UpgradeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/win32_debug.h"

namespace {

constexpr const char* kLockFolder = "/run/lock";

// Opens the lock file read-only, creating it when missing. An existing file
// is opened without O_CREAT: in a sticky world-writable folder the kernel
// refuses O_CREAT on another user's file (fs.protected_regular).
int OpenLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::string UpgradeLockPath(std::uint16_t vid, std::uint16_t pid) {
    char name[48];
    std::snprintf(name, sizeof name, "/qelvaro-%04x-%04x.lock", vid, pid);
    return kLockFolder + std::string(name);
}

UpgradeLock UpgradeLock::TryTake(std::uint16_t vid, std::uint16_t pid) {
    UpgradeLock lock;
    const std::string path = UpgradeLockPath(vid, pid);
    lock.fd_ = OpenLockFile(path);
    if (lock.fd_ < 0) {
        // Without the file there is no lock to share: the upgrade still runs
        // (refusing would stop every upgrade on such a system).
        OutputDebugStringA(("upgrade lock " + path + " cannot be opened; running without it").c_str());
        lock.state_ = State::Unavailable;
        return lock;
    }
    int result;
    do {
        result = ::flock(lock.fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        lock.state_ = State::Held;
    } else {
        lock.state_ = errno == EWOULDBLOCK ? State::Busy : State::Unavailable;
        ::close(lock.fd_);
        lock.fd_ = -1;
    }
    return lock;
}

UpgradeLock::UpgradeLock(UpgradeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(std::exchange(other.state_, State::Free)) {}

UpgradeLock& UpgradeLock::operator=(UpgradeLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        state_ = std::exchange(other.state_, State::Free);
    }
    return *this;
}

UpgradeLock::~UpgradeLock() { Release(); }

void UpgradeLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::Free;
}
