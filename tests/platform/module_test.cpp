// Module loading and the program's own file name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/win32.h"

namespace {

// Checks the Win32 module calls against what Linux itself reports: /proc/self/exe for the
// program's path and dladdr for a library already loaded. ExePath fetches the expected path as
// bytes, and Widen makes wide text of it, one character per byte, which is right for ASCII paths
// only. The MulDiv cases stand apart and use neither helper.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string ExePath() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink writes no terminator, so the length has to come from n; a failure (-1) gives an
    // empty string.
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(ModuleFileName, IsTheRunningProgram) {
    wchar_t buffer[4096] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    EXPECT_EQ(std::wstring(buffer), Widen(ExePath()));
    EXPECT_EQ(n, ExePath().size());
}

TEST(ModuleFileName, TooSmallABufferIsCutAndTerminated) {
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // Eight cells hold seven characters and the terminator, yet the call returns 8, the full
    // buffer size.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(buffer), Widen(ExePath().substr(0, 7)));
}

TEST(LoadLibrary, BindsExportsOfARealLibrary) {
    // The C library this program links against, found where the loader put it.
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&iconv_open), &info), 0);
    HMODULE module = LoadLibraryW(Widen(info.dli_fname).c_str());
    ASSERT_NE(module, nullptr);
    // Equal addresses show that the module is the copy already loaded, not a second one.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "iconv_open")), reinterpret_cast<void*>(&iconv_open));
    EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, MissingFileGivesNoModule) {
    EXPECT_EQ(LoadLibraryW(L"/nonexistent/folder/libMurtelaHID.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "MurtelaHID_IniDev"), nullptr);
}

TEST(MulDivision, RoundsHalfAwayFromZero) {
    // 96*100/720 is 13.33 and gives 13; 5*1/2 is 2.5 and gives 3, its negative -3; a zero divisor
    // gives -1.
    struct Case {
        int a, b, c, expected;
    } cases[] = {{288, 7, 4, 504}, {9, 96, 72, 12}, {96, 210, 720, 28}, {96, 100, 720, 13},
                 {5, 1, 2, 3},     {-5, 1, 2, -3},  {7, 1, 0, -1}};
    for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
