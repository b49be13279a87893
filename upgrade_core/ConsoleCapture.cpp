#include "ConsoleCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>

namespace {

// write may take just part of the text, so the loop moves on by what was taken; an interrupted
// call is repeated. A negative descriptor writes nothing.
void WriteAll(int fd, const char* data, std::size_t size) {
    while (fd >= 0 && size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a destination that fails loses the text, never the download
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A query that fails counts as an empty pipe, so Sync does not wait for it.
int Pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

std::unique_ptr<ConsoleCapture> ConsoleCapture::Start(int destinationFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // Text still in stdio's buffer belongs to the old descriptor 1 and must leave before the pipe
    // takes its place.
    std::fflush(stdout);
    // The copy gets number 3 or higher, so it cannot fill a closed standard descriptor. It is -1
    // when descriptor 1 was not open, and then nothing is put back later.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(fds[1], STDOUT_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (saved >= 0) ::close(saved);
        return nullptr;
    }
    ::close(fds[1]);
    return std::unique_ptr<ConsoleCapture>(new ConsoleCapture(fds[0], saved, destinationFd));
}

ConsoleCapture::ConsoleCapture(int readFd, int savedStdout, int destinationFd)
    : readFd_(readFd), savedStdout_(savedStdout), destinationFd_(destinationFd) {
    // The thread starts in the body, when the members that Drain uses are all initialised.
    drainer_ = std::thread([this] { Drain(); });
}

ConsoleCapture::~ConsoleCapture() {
    Sync();
    stopping_ = true;
    drainer_.join();
    // Descriptor 1 back as it was; the pipe's last writer goes with it.
    if (savedStdout_ >= 0) {
        ::dup2(savedStdout_, STDOUT_FILENO);
        ::close(savedStdout_);
    }
    ::close(readFd_);
    if (destinationFd_ >= 0) ::close(destinationFd_);
}

void ConsoleCapture::Drain() {
    char buffer[4096];
    while (!stopping_) {
        pollfd p{readFd_, POLLIN, 0};
        // A short wait, so that the end is seen while descriptor 1 still
        // holds the pipe open.
        if (::poll(&p, 1, 50) <= 0) continue;
        {
            std::lock_guard lock(mutex_);
            inFlight_ = true;
        }
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n > 0) WriteAll(destinationFd_, buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        if (n > 0) {
            kept_.append(buffer, static_cast<std::size_t>(n));
            if (kept_.size() > 2 * kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
            total_ += static_cast<std::size_t>(n);
        }
        inFlight_ = false;
        if (n == 0) return;
    }
}

// The flush moves stdio's buffered text into the pipe, where Pending can see it. After a time-out
// Sync returns without a sign, and its callers answer from what has been kept so far.
void ConsoleCapture::Sync() {
    std::fflush(stdout);
    for (int wait = 0; wait < 2000; ++wait) {  // 2 s at most: a stuck destination must not hang the caller
        {
            std::lock_guard lock(mutex_);
            if (!inFlight_ && Pending(readFd_) == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::size_t ConsoleCapture::Mark() {
    Sync();
    std::lock_guard lock(mutex_);
    return total_;
}

std::string ConsoleCapture::TextSince(std::size_t mark) {
    Sync();
    std::lock_guard lock(mutex_);
    // With total_ 200000 and mark 199900, the last 100 bytes of kept_ are returned. A mark beyond
    // total_ gives empty text.
    const std::size_t since = total_ - std::min(mark, total_);
    // kept_ may hold up to twice kKeptBytes between trims, hence the third bound.
    const std::size_t take = std::min({since, kept_.size(), kKeptBytes});
    return kept_.substr(kept_.size() - take);
}
