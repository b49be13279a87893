// The station's live table as its renderer draws it: every line within the
// width at 80, 60 and 40 columns, long serials and ports cut and never a
// state, the restart countdown and the time left, the rows beyond the
// terminal's lines summed up; and the log lines broken to the width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StationTable.h"

namespace {

using Phase = StationTableRow::Phase;

// Columns as a terminal counts them for the texts these cases use: one a
// code point (ASCII and the ellipsis), two for the CJK letters.
int Columns(const std::string& text) {
    int columns = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if ((c & 0xC0) == 0x80) continue;
        columns += c >= 0xE3 && c <= 0xE9 ? 2 : 1;
    }
    return columns;
}

StationTableRow Row(std::string serial, Phase phase, std::string port = "1-2") {
    StationTableRow row;
    row.serial = std::move(serial);
    row.port = std::move(port);
    row.phase = phase;
    if (phase == Phase::Waiting) row.detail = "Model 7 V_100";
    return row;
}
StationTableRow Downloading(std::string serial, int percent, std::optional<int> secondsLeft = {},
                            std::string port = "1-2") {
    StationTableRow row = Row(std::move(serial), Phase::Downloading, std::move(port));
    row.percent = percent;
    row.secondsLeft = secondsLeft;
    return row;
}
StationTableRow Restarting(std::string serial, int seconds) {
    StationTableRow row = Row(std::move(serial), Phase::Restarting);
    row.restartSeconds = seconds;
    return row;
}
StationTableRow Ended(std::string serial, bool failed) {
    StationTableRow row = Row(std::move(serial), failed ? Phase::Failed : Phase::Done);
    row.state = failed ? "FAILED" : "done";
    row.detail = failed ? "put it aside: the headset stopped the download (flow control) after 1200 of 4000 reports"
                        : "unplug it, V_101";
    return row;
}
StationTableRow InSlot(StationTableRow row, std::string slot) {
    row.slot = std::move(slot);
    return row;
}

const std::string kTally = "3 done, 1 up to date, 1 failed; first pass 4 of 5, 42.0 headsets an hour";
const std::string kLongSerial = "MT7-2026-12-31-LINE-4-BENCH-17-UNIT-000042";
const std::string kLongPort = "1-2.3.4.1.2.3.4";

struct Case {
    const char* id;
    std::vector<StationTableRow> rows;
    int columns;
    int lines;
    std::size_t lineCount;           // the table's lines: header, rows, sum, tally
    std::vector<std::string> shown;  // texts that are there whole, each on the line of its row, in order
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

const std::vector<StationTableRow> kBench = {Row("A1", Phase::Waiting), Downloading("B2", 100), Restarting("C3", 12),
                                             Ended("D4", false), Ended("E5", true)};

const Case kCases[] = {
    {"Bench80",
     kBench,
     80,
     24,
     8,
     {"serial", "A1", "waiting", "B2", "upgrading", "100 %", "C3", "restarting 12 s", "D4", "done", "unplug it", "E5",
      "FAILED", "put it aside", "(flow control) after 1200 of 4000 reports", "3 done"}},
    {"Bench60",
     kBench,
     60,
     24,
     10,
     {"A1", "waiting", "B2", "upgrading", "100 %", "C3", "restarting 12 s", "D4", "done", "E5", "FAILED",
      "put it aside", "1200 of 4000 reports"}},
    // Too narrow for a cause beside the row: it goes below.
    {"Bench40",
     kBench,
     40,
     24,
     12,
     {"waiting", "upgrading", "100 %", "restarting 12 s", "done\n", "unplug it", "FAILED\n", "put it aside"}},
    {"TimeLeftAt80",
     {Downloading("A1", 45, 90)},
     80,
     24,
     3,
     {"A1", "upgrading", "[#########...........] 45 %, about 1:30 left"}},
    {"TimeLeftAt40", {Downloading("A1", 45, 90)}, 40, 24, 4, {"A1", "upgrading", "45 %, 1:30 left"}},
    {"LongSerialAndPortAt80",
     {Downloading(kLongSerial, 45, 754, kLongPort), Restarting(kLongSerial + "X", 3)},
     80,
     24,
     4,
     {"\u2026", "UNIT-000042 ", "upgrading", "45 %, about 12:34 left", "UNIT-000042X", "restarting 3 s"}},
    {"LongSerialAndPortAt60",
     {Downloading(kLongSerial, 45, 754, kLongPort)},
     60,
     24,
     4,
     {"\u2026UNIT-000042", "upgrading", "45 %, about 12:34 left"}},
    {"LongSerialAndPortAt40",
     {Downloading(kLongSerial, 45, 754, kLongPort), Ended(kLongSerial, true)},
     40,
     24,
     8,
     {"UNIT-000042", "upgrading", "45 %", "UNIT-000042", "FAILED", "put it aside"}},
    // A download crawling under load: its time left has as many digits as
    // it may, and the line still fits.
    {"SlowDownloadAt60",
     {Downloading(kLongSerial, 1, 2'000'000'000, kLongPort), Restarting(kLongSerial + "X", 30)},
     60,
     24,
     5,
     {"UNIT-000042", "upgrading", "1 %", "restarting 30 s"}},
    {"WideLetters",
     {Downloading("\u578b\u53f7\u578b\u53f7\u578b\u53f7\u578b\u53f7\u578b\u53f7\u578b\u53f7", 7)},
     40,
     24,
     4,
     {"upgrading", "7 %"}},
    // Eight downloading (parallel slots) and three waiting on a terminal of
    // eight lines: four rows and the sum, the ones downloading first.
    {"ManyRows",
     {Row("W1", Phase::Waiting), Downloading("D1", 10), Downloading("D2", 20), Row("W2", Phase::Waiting),
      Downloading("D3", 30), Downloading("D4", 40), Downloading("D5", 50), Row("W3", Phase::Waiting)},
     80,
     8,
     7,
     {"D1", "D2", "D3", "D4", "+ 4 more: 1 downloading, 3 waiting", "3 done"}},
    {"ManyRowsAt24", std::vector<StationTableRow>(30, Row("W", Phase::Waiting)), 80, 24, 23, {"+ 10 more: 10 waiting"}},
    {"SlotLabels",
     {InSlot(Downloading("A1", 50), "hub 1/2"), InSlot(Row("B2", Phase::Waiting), "hub 1/3")},
     60,
     24,
     5,
     {"slot", "serial", "hub 1/2", "A1", "upgrading", "50 %", "hub 1/3", "B2", "waiting"}},
    {"EscapedSerial", {Row("A\x1b[2J", Phase::Waiting)}, 40, 24, 4, {"A\\x1b[2J", "waiting"}},
};

class StationTable : public ::testing::TestWithParam<Case> {};

TEST_P(StationTable, EveryLineFitsAndEachRowShowsItsState) {
    const Case& c = GetParam();
    const std::vector<std::string> lines = StationTableLines(c.rows, kTally, c.columns, c.lines);
    EXPECT_EQ(lines.size(), c.lineCount);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(c.lines)) << "one line of the screen stays free";
    std::string all;
    for (const std::string& line : lines) {
        EXPECT_LE(Columns(line), c.columns) << line;
        EXPECT_EQ(TerminalColumns(line), Columns(line)) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no control character of a headset's reaches the terminal";
        EXPECT_EQ(line.find('\n'), std::string::npos);
        all += line + "\n";
    }
    std::size_t from = 0;
    for (const std::string& text : c.shown) {
        const std::size_t at = all.find(text, from);
        EXPECT_NE(at, std::string::npos) << "\"" << text << "\" in order in\n" << all;
        if (at != std::string::npos) from = at + text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StationTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.id); });

// Four serials of one prefix, as a bench of one batch has them, during
// their downloads and at their end: each row starts with the serial's end
// that tells it apart (at least its last four characters, as in "unplug
// MT7-2026-0003"), the columns stay where they were, and the verdict's
// word is whole.
TEST(StationTable, SerialsOfOnePrefixKeepTheirEndsAndTheColumnsStay) {
    const std::vector<std::string> serials = {"MT7-2026-00001", "MT7-2026-00002", "MT7-2026-00003", "MT7-2026-00004"};
    std::vector<StationTableRow> downloading, ended;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        downloading.push_back(Downloading(serials[i], 20 + 10 * static_cast<int>(i), 40, "1-" + std::to_string(i + 2)));
        StationTableRow row = Ended(serials[i], i == 3);
        row.port = downloading.back().port;
        if (i == 2) {
            row.state = "up to date";
            row.detail = "unplug it, V_101";
        }
        ended.push_back(row);
    }
    const char* words[] = {"done", "done", "up to date", "FAILED"};
    for (const int columns : {80, 60}) {
        const std::vector<std::string> during = StationTableLines(downloading, kTally, columns, 24);
        const std::vector<std::string> after = StationTableLines(ended, kTally, columns, 24);
        ASSERT_GE(during.size(), 6u);
        ASSERT_GE(after.size(), 6u);
        std::string tables;
        for (const auto& line : during) tables += line + "\n";
        for (const auto& line : after) tables += line + "\n";
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < serials.size(); ++i) {
            const std::string& row = during[1 + i];
            ASSERT_EQ(row.rfind("  ", 0), 0u);
            std::string label = row.substr(2, row.find(' ', 2) - 2);
            const bool cut = label.rfind("\u2026", 0) == 0;
            if (cut) label.erase(0, std::string("\u2026").size());
            EXPECT_GE(label.size(), 4u) << tables;
            EXPECT_EQ(serials[i].substr(serials[i].size() - label.size()), label) << tables;
            labels.push_back(label);
            // The same label and the same columns at the end, the verdict's word whole.
            const std::size_t state = row.find("upgrading");
            ASSERT_NE(state, std::string::npos) << tables;
            const std::string& end = after[1 + i];
            EXPECT_EQ(end.substr(0, state), row.substr(0, state)) << tables;
            EXPECT_EQ(end.substr(state, std::string(words[i]).size()), words[i]) << tables;
        }
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end()) << "the labels tell them apart\n"
                                                                                  << tables;
        for (const auto& line : after) EXPECT_LE(Columns(line), columns) << line;
    }
    EXPECT_EQ(StationTableLines(downloading, kTally, 80, 24)[1].rfind("  MT7-2026-00001 ", 0), 0u)
        << "a serial that has room is shown whole";
}

// A log line longer than the terminal is broken at its blanks, and no word
// is lost; a word longer than a line is cut where the line ends.
TEST(StationLog, LongLinesAreBrokenAtTheirBlanksWithinTheWidth) {
    const std::string line =
        "waiting for headsets 1a2b:3c4d: plug them in, one is upgraded at a time (Ctrl-C ends) " + kLongSerial;
    const auto withoutBlanks = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    for (const int columns : {79, 59, 39, 20}) {
        const std::vector<std::string> pieces = WrappedToColumns(line, columns);
        ASSERT_GT(pieces.size(), 1u) << columns;
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_LE(Columns(pieces[i]), columns) << pieces[i];
            EXPECT_NE(pieces[i].back(), ' ') << pieces[i];
            EXPECT_EQ(pieces[i].rfind(i == 0 ? "waiting" : "  ", 0), 0u) << "the lines after the first are indented";
            joined += pieces[i];
        }
        EXPECT_EQ(withoutBlanks(joined), withoutBlanks(line)) << columns;
    }
    EXPECT_EQ(WrappedToColumns(line, 59)[0], "waiting for headsets 1a2b:3c4d: plug them in, one is");
    EXPECT_EQ(WrappedToColumns("short", 79), std::vector<std::string>{"short"});
    EXPECT_EQ(WrappedToColumns("A  1 on 1-1: arrived", 79), std::vector<std::string>{"A  1 on 1-1: arrived"})
        << "blanks within a line stay as they are";
    for (const std::string& piece : WrappedToColumns(std::string(100, ' ') + "A1", 39)) EXPECT_LE(Columns(piece), 39);
}

}  // namespace
