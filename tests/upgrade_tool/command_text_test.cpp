// The texts the dialog's commands read: VID/PID, index, progress, the raw
// report console's bytes, and the event log's line format.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "LogLine.h"
#include "NumberText.h"
#include "StatusChannelText.h"
#include "ReportText.h"

namespace {

// Tables of texts and expected values are run through the parsers, and the log functions are
// checked for exact lines, also with several threads at once. The parser tests need no common
// setup, while the LogLine fixture fixes the time zone around each of its tests so that the
// expected clock times hold on any machine. Two settings of the whole process are changed inside
// tests and undone at their end: the locale for ProgressPercent and the log sink.
TEST(ParseHexId, ReadsLikeTheConnectCommand) {
    // 0x1A2B is 4096 + 2560 + 32 + 11 = 6699. Blanks, a sign and 0x may lead, reading stops at the
    // first character that is no hex digit, and no digits at all give 0. Values outside int are
    // clamped: 80000000 is one above INT_MAX and yields INT_MAX.
    const struct {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"0x1A2B", 6699},
        {L"1a2b", 6699},
        {L" 0X1a2b", 6699},
        {L"1A2Bzz", 6699},
        {L"", 0},
        {L"xyz", 0},
        {L"-1a2b", -6699},
        {L"+ff", 255},
        {L"0x", 0},
        {L"7fffffff", INT_MAX},
        {L"80000000", INT_MAX},
        {L"-80000001", INT_MIN},
        // Only 15 characters are looked at: the 16th digit is not read.
        {L"000000000000001a2b", 0x1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHexId(c.text), c.value) << std::wstring(c.text).size();
}

TEST(ParseIndex, ReadsDecimalWithLimits) {
    // An empty text and "0" both give 0, so the result alone cannot tell them apart. Numbers too
    // large for int end at its limits instead of wrapping.
    EXPECT_EQ(ParseIndex(L"0"), 0);
    EXPECT_EQ(ParseIndex(L""), 0);
    EXPECT_EQ(ParseIndex(L"300"), 300);
    EXPECT_EQ(ParseIndex(L"  -12x"), -12);
    EXPECT_EQ(ParseIndex(L"99999999999"), INT_MAX);
    EXPECT_EQ(ParseIndex(L"-99999999999"), INT_MIN);
}

TEST(ProgressPercent, TakesTheWholePartOfAProgressNumberAndNothingElse) {
    const struct {
        const char* text;
        // The fraction is cut, not rounded: 99.99 stays 99, so 100 appears only once it is
        // reached. A sign, blank, exponent, hex prefix or trailing words make the text no progress
        // number, and 0 remains a real value apart from -1.
        int percent;  // -1: not a progress number, the display stays
    } cases[] = {
        {"12.34\n", 12},
        {"57.80\n", 57},
        {"99.99\n", 99},
        {"100.00\n", 100},
        {"100.03\n", 100},
        {"0.00\n", 0},
        {"Update fail\n\n", -1},
        {"Update finish success\n\n", -1},
        {"MurtelaHID_IniDev:Success\n", -1},
        {"", -1},
        {"inf\n", -1},
        {"nan", -1},
        {"0x10", -1},
        {"1e30", -1},
        {"37,50\n", -1},
        {" +7.9", -1},
        {"-7.9", -1},
        {"12.5 of 100\n", -1},
    };
    // The library writes a '.' whatever the locale; the reader takes it so
    // under a decimal-comma locale too.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // setlocale returns null for a locale that is not installed. Going on would repeat the
        // pass under the old locale and prove nothing about the comma.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << ": scripts/setup generates it";
        for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.text), c.percent) << locale << " " << c.text;
    }
    // Uses the string copied earlier, because later setlocale calls may overwrite the storage
    // behind the returned pointer.
    std::setlocale(LC_ALL, saved.c_str());
}

struct ReportCase {
    std::wstring text;
    int result;
    std::vector<uint8_t> head;  // expected first bytes; the rest is zero
    // -1 on success, and also for a token of three or more digits, which fails as a whole without
    // one character to blame.
    int error_position;
    int error_character = 0;  // the 8-bit code at error_position
};

TEST(ParseReportText, FollowsTheConsoleRules) {
    std::wstring sixty_four;
    // Fills all 64 bytes with 0x0a. The "ZZZ 123" appended in one case is then never looked at,
    // though either token would fail earlier in a text.
    for (int i = 0; i < 64; ++i) sixty_four += L"a ";
    // Digits are hex in lower case only: "0A" stops at index 1 with 'A' (65), while "a" is 10.
    // Wide characters count by their low 8 bits, so U+012C is 0x2C, a comma.
    const ReportCase cases[] = {
        {L"55 57", 0, {0x55, 0x57}, -1},
        {L"1 2 3", 0, {1, 2, 3}, -1},
        {L"  1  2 3 ", 0, {1, 2, 3}, -1},
        {L"5", 0, {5}, -1},
        {L"", 0, {}, -1},
        {L"0A", -1, {}, 1, 'A'},
        {L"0x55", -1, {}, 1, 'x'},
        {L"55,57", -1, {}, 2, ','},
        {L"55 5\u012C", -1, {}, 4, 0x2C},  // U+012C counts as ','

        {L"123", -1, {}, -1},
        {L"123 45", -1, {}, -1},
        {sixty_four + L"ZZZ 123", 0, std::vector<uint8_t>(64, 0x0a), -1},
        {std::wstring(1, wchar_t(0x0130)) + L"5", 0, {0x05}, -1},  // U+0130 reads as '0'
    };
    for (const ReportCase& c : cases) {
        uint8_t report[64] = {};
        ReportTextError error;
        EXPECT_EQ(ParseReportText(c.text, report, &error), c.result) << c.text.size();
        if (c.result != 0) {
            EXPECT_EQ(error.position, c.error_position);
            if (c.error_position >= 0) {
                EXPECT_EQ(error.character, c.error_character);
            }
            continue;
        }
        std::vector<uint8_t> expected = c.head;
        // Bytes the text does not give have to be zero, so the whole report is compared and not
        // just its head.
        expected.resize(64, 0);
        EXPECT_EQ(std::vector<uint8_t>(report, report + 64), expected);
    }
}

TEST(ParseReportText, CutsTextsLongerThanTheWorkCopy) {
    // 254 blanks then "12": the cut at 255 characters leaves the token "1".
    uint8_t report[64] = {};
    // The error pointer may be null when the caller does not want the details.
    EXPECT_EQ(ParseReportText(std::wstring(254, L' ') + L"12", report, nullptr), 0);
    EXPECT_EQ(report[0], 0x01);
}

class LogLine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied at once, since setenv may invalidate what getenv returned. had_ is kept apart
        // because an empty TZ and an unset one are different settings.
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library take up the new TZ; a changed variable alone need not reach the
        // thread-safe time conversions.
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(LogLine, PrefixesTheLocalDateAndTime) {
    // 2024-12-31 22:59:59 UTC is 23:59:59 in Berlin; one second later is the new year.
    const std::time_t last_second = 1735685999;
    // Month and day carry no leading zero but the time does: 2024/3/5 09:07:02. An empty message
    // stays empty without a prefix, while a lone newline gets one.
    EXPECT_EQ(FormatLogLine(L"dev connect suc", last_second), L"2024/12/31 23:59:59 : dev connect suc");
    EXPECT_EQ(FormatLogLine(L"x", last_second + 1), L"2025/1/1 00:00:00 : x");
    EXPECT_EQ(FormatLogLine(L"Update fail\n", 1709626022), L"2024/3/5 09:07:02 : Update fail\n");
    EXPECT_EQ(FormatLogLine(L"", last_second), L"");
    EXPECT_EQ(FormatLogLine(L"\n", last_second), L"2024/12/31 23:59:59 : \n");
}

// Threads composing at once each get their own date and time: no time
// buffer is shared between them.
TEST_F(LogLine, ThreadsComposeTheirOwnDateAndTime) {
    const struct {
        std::time_t when;
        const wchar_t* line;
    } cases[] = {{1735685999, L"2024/12/31 23:59:59 : x"}, {1709626022, L"2024/3/5 09:07:02 : x"}};
    std::atomic<int> waiting{4};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The row is copied into each thread. t % 2 gives two threads each time, so a shared
        // buffer would show up as the other row's date.
        threads.emplace_back([&, c = cases[t % 2]] {
            for (--waiting; waiting > 0;) std::this_thread::yield();  // start together
            for (int i = 0; i < 200000; ++i)
                if (FormatLogLine(L"x", c.when) != c.line) ++wrong;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(LogLine, EveryLineOfTwoThreadsReachesTheSinkWhole) {
    std::vector<std::wstring> lines;
    std::mutex m;
    SetLogSink([&](const std::wstring& line) {
        // Both threads reach this sink and the vector is shared, so the push needs its own lock.
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    auto log = [](const wchar_t* text) {
        for (int i = 0; i < 500; ++i) AddLogLine(text);
    };
    std::thread a(log, L"from a"), b(log, L"from b");
    a.join();
    b.join();
    // The sink holds references to lines and m, so it is removed before they go out of scope, and
    // after both threads have ended.
    SetLogSink({});
    ASSERT_EQ(lines.size(), 1000u);
    for (const auto& line : lines) {
        // The clock's own colons have no blanks around them, so the first " : " is the separator.
        const auto colon = line.find(L" : ");
        ASSERT_NE(colon, std::wstring::npos);
        const std::wstring message = line.substr(colon + 3);
        EXPECT_TRUE(message == L"from a" || message == L"from b");
    }
}

}  // namespace
