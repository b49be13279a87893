/*
 * Puts a pipe in place of descriptor 1 and reads it on a thread, which passes the text on line by
 * line and keeps its recent bytes. Forward and its decoder work without the lock, on the drainer
 * until it is joined and on the destroying thread afterwards; mutex_ guards kept_, total_ and
 * inFlight_. Mark and TextSince first call Sync, which waits for a limited time until the pipe is
 * empty and nothing read is still on its way. A caller takes a mark before a piece of work and
 * asks for the text since it afterwards.
 */
#include "ConsoleCapture.h"

#include "TerminalText.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
    while (fd >= 0 && size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a destination that fails loses the text, never the download
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int Pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The sequence's length and the least its first byte may be.
        const int length = c < 0x80                ? 1
                           : c >= 0xC2 && c < 0xE0 ? 2
                           : c >= 0xE0 && c < 0xF0 ? 3
                           : c >= 0xF0 && c < 0xF5 ? 4
                                                   : 0;
        // Bytes 0x80 to 0xC1 and 0xF5 upwards start no character, and a sequence cut off by the
        // end of the text fails too.
        if (length == 0 || i + length > text.size()) return false;
        const auto second = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0x80);
        // No overlong form, no surrogate, nothing above U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        // The GBK pair D6 D0 fails here: D6 announces two bytes, but D0 is not in 80 to BF, so
        // ToUtf8 takes the line for GBK.
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// The lines a destination may take: every complete one; with a line that
// never ends, the first 64 KiB of it, so that nothing grows without bound.
constexpr std::size_t kLongestLine = 64 * 1024;

}  // namespace

ConsoleLineDecoder::ConsoleLineDecoder() : gbk_(::iconv_open("UTF-8", "GBK")) {}

ConsoleLineDecoder::~ConsoleLineDecoder() {
    if (gbk_ != reinterpret_cast<void*>(-1)) ::iconv_close(static_cast<iconv_t>(gbk_));
}

std::string ConsoleLineDecoder::ToUtf8(std::string_view line) {
    if (IsUtf8(line) || gbk_ == reinterpret_cast<void*>(-1)) return std::string(line);
    const auto cd = static_cast<iconv_t>(gbk_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(line.data());
    std::size_t inLeft = line.size();
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        // iconv moves in and inLeft past what it converted even when it stops early, so E2BIG only
        // means another round with an empty buffer. The bytes 41 FF 42 give A, then U+FFFD for FF,
        // then B; dropping one byte at each failure makes sure the loop ends.
        const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A byte that is no GBK (or a character cut at the line's end).
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::unique_ptr<ConsoleCapture> ConsoleCapture::Start(int destinationFd) {
    int fds[2];
    // On failure destinationFd stays open and with the caller, as TakeStandardOutput needs it for
    // its fallback.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // Text still in stdio's buffer belongs to the old destination; without this flush it would
    // come out into the pipe.
    std::fflush(stdout);
    // From 3 up, so that the copy never takes the number of a standard descriptor.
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

std::unique_ptr<ConsoleCapture> ConsoleCapture::TakeStandardOutput(int destinationFd) {
    std::unique_ptr<ConsoleCapture> capture = Start(destinationFd);
    if (capture) return capture;
    const int target = destinationFd >= 0 ? destinationFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) {
        std::fflush(stdout);
        ::dup2(target, STDOUT_FILENO);
        ::close(target);
    }
    return nullptr;
}

ConsoleCapture::ConsoleCapture(int readFd, int savedStdout, int destinationFd)
    : readFd_(readFd), savedStdout_(savedStdout), destinationFd_(destinationFd) {
    drainer_ = std::thread([this] { Drain(); });
}

ConsoleCapture::~ConsoleCapture() {
    // Done while the drainer still runs, since Sync relies on it to empty the pipe.
    Sync();
    stopping_ = true;
    drainer_.join();
    // Descriptor 1 back as it was; the pipe's last writer goes with it.
    if (savedStdout_ >= 0) {
        ::dup2(savedStdout_, STDOUT_FILENO);
        ::close(savedStdout_);
    }
    Forward({}, true);
    ::close(readFd_);
    if (destinationFd_ >= 0) ::close(destinationFd_);
}

void ConsoleCapture::Forward(std::string_view bytes, bool end) {
    if (destinationFd_ < 0) return;
    partLine_.append(bytes);
    std::size_t from = 0;
    for (;;) {
        std::size_t to = partLine_.find('\n', from);
        // From "ab\ncd" the loop forwards "ab\n" and leaves "cd" for the next read or the end.
        // With no line feed in 65536 bytes, exactly that many go out as one piece.
        if (to == std::string::npos && partLine_.size() - from >= kLongestLine) to = from + kLongestLine - 1;
        if (to == std::string::npos && end && from < partLine_.size()) to = partLine_.size() - 1;
        if (to == std::string::npos) break;
        // A log or a terminal: the library's texts may carry a headset's strings.
        const std::string line =
            WithoutRawControls(decoder_.ToUtf8(std::string_view(partLine_).substr(from, to + 1 - from)));
        WriteAll(destinationFd_, line.data(), line.size());
        from = to + 1;
    }
    partLine_.erase(0, from);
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
            // Set before the read: otherwise Sync could find the pipe empty while the bytes are
            // only in buffer and not yet in kept_.
            inFlight_ = true;
        }
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n > 0) Forward(std::string_view(buffer, static_cast<std::size_t>(n)), false);
        std::lock_guard lock(mutex_);
        if (n > 0) {
            kept_.append(buffer, static_cast<std::size_t>(n));
            // Trimming waits for twice the size, so that not every read moves the text: at 135168
            // bytes it drops 69632 and leaves 65536. total_ is not reduced, so earlier marks keep
            // their meaning.
            if (kept_.size() > 2 * kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
            total_ += static_cast<std::size_t>(n);
        }
        inFlight_ = false;
        if (n == 0) return;
    }
}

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
    const std::size_t since = total_ - std::min(mark, total_);
    // With mark 1000 and total_ 1500 the last 500 bytes are returned; a mark 100000 bytes back
    // yields 65536 at most. A mark beyond total_ gives an empty string.
    const std::size_t take = std::min({since, kept_.size(), kKeptBytes});
    return kept_.substr(kept_.size() - take);
}
