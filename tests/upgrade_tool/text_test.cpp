// CCharConv, GetExeFolder and the empty-binding rule. The conversions run
// in the C locale, whose code set (ASCII) cannot hold every character.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BoundCall.h"
#include "CharConv.h"
#include "ExeFolder.h"

namespace {

// Checks the conversions between wide and locale-encoded text, the program folder's path and calls
// through a function pointer that may be null. The conversion results are raw arrays that each
// test takes over in a unique_ptr. The locale belongs to the whole process, so tests on this
// fixture set it before they run, and the UTF-8 test, which uses no fixture, sets its own and puts
// "C" back.
class AnsiText : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(AnsiText, AnsiToWideOfEmptyTextIsEmptyAndTerminated) {
    CCharConv conv;
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide(""));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], L'\0');
    std::unique_ptr<wchar_t[]> fromNull(conv.AnsiToWide(nullptr));
    EXPECT_EQ(fromNull[0], L'\0');
}

struct WideCase {
    const wchar_t* wide;
    const char* ansi;
};
// GoogleTest finds this overload by argument type and prints the expected text instead of the
// struct's raw bytes.
void PrintTo(const WideCase& c, std::ostream* os) { *os << '"' << c.ansi << '"'; }

class WideToAnsi : public AnsiText, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideToAnsi, PutsABlankForWhatTheCodeSetCannotHold) {
    CCharConv conv;
    std::unique_ptr<char[]> ansi(conv.WideToAnsi(GetParam().wide));
    EXPECT_STREQ(ansi.get(), GetParam().ansi);
}

// One blank stands for each wide character, not for each byte: è gives one, the two Chinese
// characters give two.
INSTANTIATE_TEST_SUITE_P(Texts, WideToAnsi,
                         ::testing::Values(WideCase{L"", ""}, WideCase{L"Model 7.bin", "Model 7.bin"},
                                           WideCase{L"Mod\u00e8le.bin", "Mod le.bin"},
                                           WideCase{L"\u8033\u673a", "  "}));

TEST_F(AnsiText, AnsiToWideReadsTheCodeSet) {
    CCharConv conv;
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide("37.50\n"));
    EXPECT_EQ(std::wstring(wide.get()), L"37.50\n");
}

TEST(AnsiTextUtf8, ConvertsBothWaysUnderAUtf8Locale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    CCharConv conv;
    std::unique_ptr<char[]> ansi(conv.WideToAnsi(L"Mod\u00e8le"));
    // è is the two bytes C3 A8; the hex escape ends at "l" because that is no hex digit.
    EXPECT_STREQ(ansi.get(), "Mod\xC3\xA8le");
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide(ansi.get()));
    EXPECT_EQ(std::wstring(wide.get()), L"Mod\u00e8le");
    std::setlocale(LC_ALL, "C");
}

// The tests are built into QELVARO_BIN_DIR.
TEST(ExeFolder, IsTheProgramsFolderWithItsSeparator) {
    const char* bin = std::getenv("QELVARO_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // canonical() resolves symbolic links and leaves no trailing slash, hence the one added.
    const std::string folder = std::filesystem::canonical(bin).string() + "/";
    EXPECT_EQ(GetExeFolder(), std::wstring(folder.begin(), folder.end()));
}

int g_calls = 0;
int32_t Bound(int32_t a, int32_t b) {
    ++g_calls;
    return a + b;
}

TEST(BoundCall, AnUnboundEntryPointIsNeverCalledAndFailsWithMinusOne) {
    using Fn = int32_t (*)(int32_t, int32_t);
    g_calls = 0;
    Fn none = nullptr;
    // A real call would return 1 + 2 = 3, so -1 cannot come from Bound.
    EXPECT_EQ(CallBound(none, 1, 2), -1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(CallBound(&Bound, 1, 2), 3);
    EXPECT_EQ(g_calls, 1);
}

}  // namespace
