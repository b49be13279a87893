// status_printf and console_printf against a real status channel, created as
// the upgrade tool creates it.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "message_output.h"
#include "output_capture.h"
#include "program_status_channel.h"
#include "status_channel.h"

namespace {

// Most tests print through status_printf, status_progress or console_printf while an OutputCapture
// holds standard output, then compare that text with what the channel member reads back from the
// shared block. The member is built before the constructor body runs and destroyed after the
// destructor body, so the block exists for as long as the library's handle to it is open. The last
// test needs no channel and checks standard error instead.
class MessageOutput : public ::testing::Test {
protected:
    MessageOutput() { open_status_channel(); }
    ~MessageOutput() override { close_status_channel_handle(); }
    ProgramStatusChannel channel;
};

struct StatusCase {
    const char* name;
    std::string (*print)();
    std::string channel_text;
};

// The capture starts before the print, so the returned string holds exactly what this one call
// wrote to standard output.
template <class... Args>
std::string printed(const char* format, Args... args) {
    OutputCapture out;
    status_printf(format, args...);
    return out.text();
}

std::string printed_progress(float percent) {
    OutputCapture out;
    status_progress(percent);
    return out.text();
}

// The line feed is added whether or not the text already ends in one: "Update fail\n" ends in two,
// the success text in one.
const StatusCase kStatusCases[] = {
    {"FailureGetsASecondLineFeed", [] { return printed("Update fail\n"); }, "Update fail\n\n"},
    {"SuccessGetsItsLineFeed", [] { return printed("MurtelaHID_IniDev:Success"); }, "MurtelaHID_IniDev:Success\n"},
    {"ProgressTwoDecimals", [] { return printed_progress(37.5f); }, "37.50\n"},
    {"ProgressAboveHundred", [] { return printed_progress(100.03f); }, "100.03\n"},
    {"PointerValues", [] { return printed("reportid:%p", static_cast<void*>(nullptr)); }, "reportid:(nil)\n"},
};

class StatusTexts : public MessageOutput, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTexts, ReachTheChannelAndStandardOutputWithTheAddedLineFeed) {
    const std::string console = GetParam().print();
    EXPECT_EQ(channel.text(), GetParam().channel_text);
    EXPECT_EQ(console, GetParam().channel_text);
}

INSTANTIATE_TEST_SUITE_P(MessageOutput, StatusTexts, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool takes the user's locale; the progress keeps its '.' under a
// decimal-comma one, in the channel and on the console.
TEST_F(MessageOutput, ProgressKeepsItsPointUnderADecimalCommaLocale) {
    // Copied into a string, because the next setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates de_DE.UTF-8";
    const struct {
        float percent;
        const char* text;
    } cases[] = {{37.5f, "37.50\n"}, {100.03f, "100.03\n"}, {63.0f, "63.00\n"}, {0.5f, "0.50\n"}};
    for (const auto& c : cases) {
        EXPECT_EQ(printed_progress(c.percent), c.text);
        EXPECT_EQ(channel.text(), c.text);
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// Of 200 characters the channel keeps bytes 0 to 126 and a terminator at 127, while the console
// gets all 200 and the line feed.
TEST_F(MessageOutput, ALongTextIsCutAfterItsByte127InTheChannelOnly) {
    const std::string text(200, 'x');
    const std::string console = printed("%s", text.c_str());
    const std::string block = channel.bytes();
    EXPECT_EQ(block.substr(0, 127), text.substr(0, 127));
    EXPECT_EQ(block[127], '\0');
    EXPECT_EQ(console, text + "\n");
}

// The 400 characters shrink to 254 plus the line feed on the console; the channel still ends at
// its own byte 127.
TEST_F(MessageOutput, ATextBeyondTheFormatBufferIsCutWithItsLineFeedKept) {
    const std::string text(400, 'y');
    const std::string console = printed("%s", text.c_str());
    EXPECT_EQ(console, std::string(254, 'y') + "\n");
    EXPECT_EQ(channel.bytes()[127], '\0');
}

// The short text fills bytes 0 to 12 and its terminator byte 13. Byte 14 onwards still holds the
// longer text from its "Dev:" on, 25 bytes with both line feeds.
TEST_F(MessageOutput, AShorterTextLeavesTheRestOfTheLongerOneBehindItsTerminator) {
    printed("MurtelaHID_IniDev:Enumeration failure\n");
    printed("Update fail\n");
    const std::string block = channel.bytes();
    EXPECT_EQ(channel.text(), "Update fail\n\n");
    EXPECT_EQ(block[13], '\0');
    EXPECT_EQ(block.substr(14, 25), "Dev:Enumeration failure\n\n");
}

TEST_F(MessageOutput, ConsoleTextsReachStandardOutputOnlyAsFormatted) {
    printed("before\n");
    OutputCapture out;
    console_printf("size:%d", 100);
    EXPECT_EQ(out.text(), "size:100");
    EXPECT_EQ(channel.text(), "before\n\n");
}

// The second call prints nothing to standard error once the variable is gone, so the setting takes
// effect without a restart. The enabled line carries one line feed, not the two that the channel
// and console get.
TEST(DebugOutput, StatusTextsAreOneLineOnStandardErrorWhenEnabled) {
    setenv("QELVARO_DEBUG", "1", 1);
    std::string enabled;
    {
        OutputCapture quiet;
        OutputCapture err(stderr);
        status_printf("Update fail\n");
        enabled = err.text();
    }
    unsetenv("QELVARO_DEBUG");
    std::string disabled;
    {
        OutputCapture quiet;
        OutputCapture err(stderr);
        status_printf("Update fail\n");
        disabled = err.text();
    }
    EXPECT_EQ(enabled, "Update fail\n");
    EXPECT_EQ(disabled, "");
}

}  // namespace
