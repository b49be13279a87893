// CP_ACP conversions follow the process locale's code set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

// Checks that CP_ACP conversions follow whatever locale setlocale has put in force, in both
// directions. ToAnsi and ToWide each call the conversion twice, first with no buffer to learn the
// size and then to fill a string of that size. The locale is state of the whole process, so a test
// that needs one sets it first, and those that choose UTF-8 go back to "C" at their end. Failures
// are read as a result of 0 together with GetLastError.
std::string ToAnsi(const std::wstring& text, const char* defaultChar, BOOL* used) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, defaultChar, used);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, defaultChar, used);
    return out;
}

// The length is passed explicitly, so no terminator is counted or written into the result. A size
// of 0 skips the second call and gives an empty string.
std::wstring ToWide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

struct LocaleCase {
    const char* locale;
    std::wstring wide;
    std::string ansi;  // what the wide text becomes with the default " "
    bool usesDefault;
};
// Names the case in test output by its locale and expected bytes; without it the test library
// would fall back to its own way of printing the struct.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale << " \"" << c.ansi << '"'; }

class AnsiCodePage : public ::testing::TestWithParam<LocaleCase> {
protected:
    // setlocale returns null when the system lacks the locale. A fatal failure in SetUp keeps the
    // test body from running under the wrong code set.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(AnsiCodePage, WideToAnsiUsesTheLocaleCodeSet) {
    // -1 is neither TRUE nor FALSE, so the check below also proves that the conversion wrote the
    // flag when no default character was needed.
    BOOL used = -1;
    EXPECT_EQ(ToAnsi(GetParam().wide, " ", &used), GetParam().ansi);
    EXPECT_EQ(used, GetParam().usesDefault ? TRUE : FALSE);
    // What the code set holds reads back unchanged.
    if (!GetParam().usesDefault) {
        EXPECT_EQ(ToWide(GetParam().ansi), GetParam().wide);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, AnsiCodePage,
                         ::testing::Values(LocaleCase{"C.UTF-8", L"Model 7 \u00e8\u4e2d",
                                                      "Model 7 \xC3\xA8\xE4\xB8\xAD", false},
                                           LocaleCase{"C", L"Model 7", "Model 7", false},
                                           LocaleCase{"C", L"Mod\u00e8le \u4e2d", "Mod le  ", true}));

TEST(CodePage, SizeQueryThenTooSmallABuffer) {
    std::setlocale(LC_ALL, "C.UTF-8");
    const char* text = "\xC3\xA8t\xC3\xA9";  // 5 bytes, 3 characters
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 5, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 4);  // with its terminator
    // Three characters are needed and two fit, so the call must fail with 0 instead of reporting a
    // partial count.
    wchar_t small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 5, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[2];
    // The same rule the other way round: 3 characters need 2 + 1 + 2 = 5 bytes, and the buffer
    // holds 2.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00e8t\u00e9", 3, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::setlocale(LC_ALL, "C");
}

// 0xC9 opens a two-byte UTF-8 sequence, but 0xE8 is no continuation byte. The conversion must
// still succeed and keep the valid text in front. How many replacement characters appear is left
// open.
TEST(CodePage, InvalidBytesBecomeReplacementCharacters) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // The library's GBK text, read in a UTF-8 locale.
    std::wstring wide = ToWide("ok \xC9\xE8");
    EXPECT_EQ(wide.substr(0, 3), L"ok ");
    EXPECT_NE(wide.find(L'\uFFFD'), std::wstring::npos);
    std::setlocale(LC_ALL, "C");
}

TEST(CodePage, NoDefaultCharacterGivesQuestionMark) {
    std::setlocale(LC_ALL, "C");
    // Both the default character and the flag may be null; the conversion then picks "?" itself.
    EXPECT_EQ(ToAnsi(L"a\u00e8b", nullptr, nullptr), "a?b");
}

// A length of 0 is an error and not an empty success, and so is a null source even with length -1.
// The result 0 alone does not tell this from a buffer that is too small, hence the checks of the
// last error.
TEST(CodePage, EmptyAndNullInputsAreRefused) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
