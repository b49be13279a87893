// EscapedForTerminal: what of outside text a terminal would act on is
// written out, and everything else is left as it is.
#include <gtest/gtest.h>

#include <string>

#include "TerminalText.h"

namespace {

struct Case {
    const char* what;
    std::string text;
    std::string shown;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Escaped : public ::testing::TestWithParam<Case> {};

TEST_P(Escaped, ShowsControlCharactersWrittenOut) { EXPECT_EQ(EscapedForTerminal(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaped,
    ::testing::Values(Case{"plain", "Model 7 MT7-000042", "Model 7 MT7-000042"}, Case{"empty", "", ""},
                      Case{"UTF-8 letters", "Mod\xC3\xA8le \xE8\x80\xB3\xE6\x9C\xBA \xF0\x9F\x8E\xA7",
                           "Mod\xC3\xA8le \xE8\x80\xB3\xE6\x9C\xBA \xF0\x9F\x8E\xA7"},
                      Case{"ESC", "A1\x1b[2J", "A1\\x1b[2J"},
                      Case{"OSC title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"}, Case{"BEL", "\a", "\\x07"},
                      Case{"CR", "ok\rforged", "ok\\rforged"}, Case{"TAB", "A1\tB2", "A1\\tB2"},
                      Case{"newline", "A1\nB2", "A1\\nB2"}, Case{"NUL", std::string("A\0B", 3), "A\\x00B"},
                      Case{"DEL", "\x7f", "\\x7f"},
                      Case{"C1 CSI",
                           "\xC2\x9B"
                           "2J",
                           "\\u009b2J"},
                      Case{"C1 first and last", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
                      Case{"after C1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
                      Case{"backslash", "\\x1b \\", "\\\\x1b \\\\"},
                      Case{"invalid bytes",
                           "A\xFF\xFE"
                           "B",
                           "A\\xff\\xfeB"},
                      Case{"lone continuation byte", "\x9B", "\\x9b"},
                      Case{"cut sequence", "\xE8\x80 ok", "\\xe8\\x80 ok"}, Case{"cut at the end", "ok\xC3", "ok\\xc3"},
                      Case{"overlong", "\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf"},
                      Case{"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
                      Case{"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}));

// The last door of the command's streams: what was escaped before passes
// as it is, with its layout; a control character a face forgot does not.
TEST(LastDoor, LeavesEscapedLinesAndEscapesWhatIsLeftRaw) {
    const std::string escaped = EscapedForTerminal("S\x1b]0;pwn\x07\\Y\nQ") + "\tcolumn\n";
    EXPECT_EQ(WithoutRawControls(escaped), escaped);
    EXPECT_EQ(WithoutRawControls("A1 on 1-2\x1b[2J\rY\xC2\x9B\x7f\xFF: 10 %\n"),
              "A1 on 1-2\\x1b[2J\\rY\\u009b\\x7f\\xff: 10 %\n");
    // JSON's strings read back as the same text.
    EXPECT_EQ(JsonWithoutRawControls("{\"serial\":\"Q\x7f\xC2\x85\xC2\xA9\\u001b\"}\n"),
              "{\"serial\":\"Q\\u007f\\u0085\xC2\xA9\\u001b\"}\n");
}

}  // namespace
