// The library's console text (its printf to standard output) taken through
// a pipe: a thread drains the pipe at once, so the library never blocks on
// a slow or stuck reader, forwards every line to a destination in UTF-8,
// and keeps the recent text as the library wrote it, which tells one failed
// download from another.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// One line of the library's console text in UTF-8: a line that is valid
// UTF-8 as it is, any other from GBK (the library's Chinese texts), a byte
// that is not GBK either as U+FFFD. Not thread-safe: one per thread.
class ConsoleLineDecoder {
public:
    ConsoleLineDecoder();
    ~ConsoleLineDecoder();
    ConsoleLineDecoder(const ConsoleLineDecoder&) = delete;
    ConsoleLineDecoder& operator=(const ConsoleLineDecoder&) = delete;
    std::string ToUtf8(std::string_view line);

private:
    void* gbk_;  // the iconv descriptor, or (void*)-1
};

class ConsoleCapture {
public:
    // Puts a pipe in place of descriptor 1. destinationFd (taken over and
    // closed at the end) receives everything, converted line by line to
    // UTF-8 (a last line without its line feed when the capture ends); -1
    // keeps nothing but the recent text. Null when no pipe can be made
    // (descriptor 1 is then left as it is).
    static std::unique_ptr<ConsoleCapture> Start(int destinationFd);
    // Start; where no pipe can be made, descriptor 1 goes to the destination
    // directly (/dev/null for -1), without conversion, and null is returned:
    // the library's text never goes where descriptor 1 went before unless
    // that is the destination.
    static std::unique_ptr<ConsoleCapture> TakeStandardOutput(int destinationFd);
    ~ConsoleCapture();  // forwards what is left, puts descriptor 1 back

    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // A position in the text, and the text written since it, its bytes as
    // written (the recent part only: at most the last kKeptBytes). Sync
    // first waits until every byte the process has written to standard
    // output so far has been read.
    std::size_t Mark();
    std::string TextSince(std::size_t mark);

    static constexpr std::size_t kKeptBytes = 64 * 1024;

private:
    ConsoleCapture(int readFd, int savedStdout, int destinationFd);
    void Drain();
    void Sync();
    // The complete lines of what was read, to the destination (all of it
    // with `end`).
    void Forward(std::string_view bytes, bool end);

    int readFd_;
    int savedStdout_;  // descriptor 1 as it was
    int destinationFd_;
    ConsoleLineDecoder decoder_;  // the drainer's
    std::string partLine_;        // read, not yet forwarded: a line without its line feed yet
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string kept_;       // the last bytes read
    std::size_t total_ = 0;  // bytes read so far
    bool inFlight_ = false;  // bytes taken from the pipe, not yet kept
    std::thread drainer_;
};
