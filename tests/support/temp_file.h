// A file of the test's own (removed when closed), read back through its
// descriptor, e.g. as a console capture's destination.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qelvaro_test {

class TempFile {
public:
    TempFile() : file_(std::tmpfile()) {}
    ~TempFile() { std::fclose(file_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fileno(file_); }
    std::string Text() const {
        std::string text;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd(), chunk, sizeof chunk, at);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    std::FILE* file_;
};

}  // namespace qelvaro_test
