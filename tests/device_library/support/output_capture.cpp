/*
 * Redirects a stream's descriptor into a temporary file and puts it back on destruction, with text
 * searches for the captured output. The descriptor itself is swapped, so writes from a loaded
 * library are caught too.
 */
#include "output_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

OutputCapture::OutputCapture(std::FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    char name[] = "/tmp/murtela-capture-XXXXXX";
    file_fd_ = mkstemp(name);
    if (file_fd_ < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the nameless file alive, and nothing is left behind after a crash.
    unlink(name);
    // Text still buffered belongs to the old target, so it is flushed before the switch.
    std::fflush(stream_);
    saved_fd_ = dup(fd_);
    dup2(file_fd_, fd_);
    std::setvbuf(stream_, nullptr, _IONBF, 0);
}

OutputCapture::~OutputCapture() {
    std::fflush(stream_);
    dup2(saved_fd_, fd_);
    close(saved_fd_);
    close(file_fd_);
    if (stream_ == stdout) std::setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
}

std::string OutputCapture::text() const {
    std::fflush(stream_);
    std::string result;
    char chunk[65536];
    off_t offset = 0;
    for (;;) {
        // pread leaves the file offset alone; the stream's descriptor shares it, and moving it
        // would misplace the next write.
        const ssize_t got = pread(file_fd_, chunk, sizeof chunk, offset);
        if (got <= 0) break;
        result.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    return result;
}

void OutputCapture::clear() {
    std::fflush(stream_);
    if (ftruncate(file_fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
    // Truncating does not move the shared offset; without this the next write would leave a gap of
    // zero bytes.
    lseek(file_fd_, 0, SEEK_SET);
}

int occurrences(const std::string& haystack, const std::string& needle) {
    int count = 0;
    // Matches do not overlap: "aa" occurs once in "aaa". The needle must not be empty, or the
    // search would not advance.
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

bool in_order(const std::string& haystack, std::initializer_list<std::string> needles) {
    std::size_t from = 0;
    for (const std::string& needle : needles) {
        const std::size_t at = haystack.find(needle, from);
        if (at == std::string::npos) return false;
        from = at + needle.size();
    }
    return true;
}

std::string from_first(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}
