// Captures what the process writes to standard output (or error) into a
// file, so a test can compare the library's console texts. The stream is
// unbuffered while captured, so the text can be watched while a call runs.
#pragma once

#include <cstdio>
#include <string>

class OutputCapture {
public:
    explicit OutputCapture(std::FILE* stream = stdout);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written since the capture started (or since clear()).
    std::string text() const;
    void clear();

private:
    std::FILE* stream_;
    int fd_;
    int saved_fd_;
    int file_fd_;
};

// How often `needle` occurs in `haystack`.
int occurrences(const std::string& haystack, const std::string& needle);
// The text from the first `marker` on (empty when it does not occur).
std::string from_first(const std::string& text, const std::string& marker);
// Whether the needles occur in this order (each after the previous one).
bool in_order(const std::string& haystack, std::initializer_list<std::string> needles);
