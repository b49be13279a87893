// The library's console text taken through a real pipe in place of
// descriptor 1: the text since a mark, every byte forwarded, descriptor 1
// put back, and a writer that is never held back by a full pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ConsoleCapture.h"

namespace {

// A file of the test's own, read through its descriptor.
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

// Descriptor 1 on a file while the object lives; the test's own output is
// back afterwards.
class StdoutOnFile {
public:
    explicit StdoutOnFile(const TempFile& file) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file.fd(), STDOUT_FILENO);
    }
    ~StdoutOnFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutOnFile(const StdoutOnFile&) = delete;
    StdoutOnFile& operator=(const StdoutOnFile&) = delete;

private:
    int saved_;
};

TEST(ConsoleCapture, KeepsTheTextSinceAMarkForwardsEveryBytePutsDescriptorOneBack) {
    TempFile original, destination;
    bool started = false;
    std::string since, sinceLastMark;
    {
        // Nothing is checked while descriptor 1 is not the test's own.
        StdoutOnFile redirect(original);
        {
            auto capture = ConsoleCapture::Start(::dup(destination.fd()));
            started = capture != nullptr;
            if (started) {
                std::printf("before the mark\n");
                const std::size_t mark = capture->Mark();
                std::printf("step %d, ", 1);
                std::fwrite("raw bytes\n", 1, 10, stdout);
                since = capture->TextSince(mark);
                sinceLastMark = capture->TextSince(capture->Mark());
            }
        }
        std::printf("after the capture\n");
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(since, "step 1, raw bytes\n");
    EXPECT_EQ(sinceLastMark, "");
    EXPECT_EQ(destination.Text(), "before the mark\nstep 1, raw bytes\n");
    EXPECT_EQ(original.Text(), "after the capture\n");
}

// Sixteen times the pipe's buffer in one write: it ends only if the
// drainer empties the pipe meanwhile. Runs in a child, which an alarm ends
// when the writer is held back for good.
[[noreturn]] void FloodThroughACapture() {
    ::alarm(20);
    TempFile destination;
    auto capture = ConsoleCapture::Start(::dup(destination.fd()));
    if (!capture) _exit(2);
    std::string written;
    for (int line = 0; written.size() < 16 * 64 * 1024; ++line) written += "line " + std::to_string(line) + "\n";
    std::fwrite(written.data(), 1, written.size(), stdout);
    const std::string kept = capture->TextSince(0);
    capture.reset();
    const std::string recent = written.substr(written.size() - ConsoleCapture::kKeptBytes);
    const std::string forwarded = destination.Text();
    std::fprintf(stderr, "kept %zu bytes (%s), forwarded %zu of %zu\n", kept.size(),
                 kept == recent ? "the recent ones" : "not the recent ones", forwarded.size(), written.size());
    _exit(kept == recent && forwarded == written ? 0 : 1);
}

TEST(ConsoleCapture, NeverHoldsTheWriterBackAndKeepsOnlyTheRecentText) {
    EXPECT_EXIT(FloodThroughACapture(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
