// Debug output goes to standard error, one line per call, only on request.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/win32.h"

namespace {

// Runs f with standard error sent to a file and returns what was written.
template <class F>
std::string CaptureStderr(F f) {
    std::string path = ::testing::TempDir() + "stderr_" + std::to_string(::getpid());
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    f();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buf[256];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(file);
    ::unlink(path.c_str());
    return text;
}

void Emit() {
    OutputDebugStringA("Hid device ARRIVAL [Add]\n");
    OutputDebugStringW(L"OpenFileMapping pMem Success");
    OutputDebugStringW(L"Hid device REMOVECOMPLETE [Remove] \n");
}

TEST(DebugOutput, WritesOneLinePerCallWhenAsked) {
    std::setlocale(LC_ALL, "C.UTF-8");
    ::setenv("QELVARO_DEBUG", "1", 1);
    EXPECT_EQ(CaptureStderr(Emit),
              "Hid device ARRIVAL [Add]\nOpenFileMapping pMem Success\nHid device REMOVECOMPLETE [Remove] \n");
    ::unsetenv("QELVARO_DEBUG");
}

TEST(DebugOutput, IsSilentOtherwise) {
    ::unsetenv("QELVARO_DEBUG");
    EXPECT_EQ(CaptureStderr(Emit), "");
}

}  // namespace
