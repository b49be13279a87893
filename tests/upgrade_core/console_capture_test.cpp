// The library's console text taken through a real pipe in place of
// descriptor 1: the text since a mark, every byte forwarded, descriptor 1
// put back, and a writer that is never held back by a full pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ConsoleCapture.h"
#include "temp_file.h"

namespace {

using qelvaro_test::TempFile;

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

// The destination is UTF-8: the library's GBK lines are converted, one that
// is UTF-8 already passes as it is, a byte that is neither becomes U+FFFD,
// and a line read in two parts is converted whole. The kept text stays as
// written.
TEST(ConsoleCapture, ForwardsEveryLineInUtf8AndKeepsTheBytesAsWritten) {
    // "设备升级初始化成功" in GBK, a line already in UTF-8, a stray byte.
    const std::string written =
        "\xC9\xE8\xB1\xB8\xC9\xFD\xBC\xB6\xB3\xF5\xCA\xBC\xBB\xAF\xB3\xC9\xB9\xA6\n"
        "size:262144 \xE2\x9C\x93\n"
        "bad \xFF byte\n";
    TempFile destination;
    std::string kept;
    {
        StdoutOnFile quiet(destination);  // descriptor 1 as it was: not the test's output
        auto capture = ConsoleCapture::Start(::dup(destination.fd()));
        ASSERT_NE(capture, nullptr);
        std::fputs(written.c_str(), stdout);
        // A line cut inside a GBK character ("设") by the reads.
        std::fputs("cut \xC9", stdout);
        capture->Mark();
        std::fputs("\xE8\n", stdout);
        kept = capture->TextSince(0);
    }
    EXPECT_EQ(kept, written + "cut \xC9\xE8\n");
    EXPECT_EQ(destination.Text(),
              "设备升级初始化成功\n"
              "size:262144 ✓\n"
              "bad \uFFFD byte\n"
              "cut 设\n");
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
