// The bench's slots: what a slots file and --slot take, what they refuse
// (and say where), and how a port is named once slots are given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "BenchSlots.h"

namespace {

namespace fs = std::filesystem;

// One row of the table below. An empty error marks a text that must be taken, and labels is
// compared only then; a refused row leaves labels empty.
struct Lines {
    const char* id;
    std::string text;
    std::map<std::string, std::string> labels;  // what it holds, when taken
    std::string error;                          // what is said, when refused
};
// GoogleTest finds this by argument lookup and prints the row's id when a case fails, instead of
// the struct's raw bytes.
void PrintTo(const Lines& c, std::ostream* os) { *os << c.id; }
// In the first row "1-2\tB  # the middle" must give port 1-2 the label B: a tab separates as a
// blank does, and neither the trailing comment nor a "\r" ends up in a label.
const Lines kLines[] = {
    {"CommentsAndBlanks",
     "# left to right\n\n1-1 A\n1-2\tB  # the middle\n  2-1.4   C\r\n",
     {{"1-1", "A"}, {"1-2", "B"}, {"2-1.4", "C"}},
     ""},
    {"LabelMissing", "1-1 A\n1-2\n", {}, "bench, line 2: a line takes PORT LABEL (e.g. 1-3 A)"},
    {"ThreeWords", "1-1 A B\n", {}, "bench, line 1: a line takes PORT LABEL (e.g. 1-3 A)"},
    {"NoPort", "../x A\n", {}, "bench, line 1: \"../x\" is no USB port (as list shows them, e.g. 1-3 or 2-1.4)"},
    {"ControlInLabel",
     "1-1 A\x1b[2J\n",
     {},
     "bench, line 1: the slot of port 1-1 needs a label of 1 to 32 printable characters without blanks"},
    {"PortTwice", "1-1 A\n1-1 B\n", {}, "bench, line 2: port 1-1 is given two slots (A and B)"},
    {"LabelTwice", "1-1 A\n1-2 A\n", {}, "bench, line 2: slot A is given to two ports (1-1 and 1-2)"},
};

class SlotLines : public ::testing::TestWithParam<Lines> {};

TEST_P(SlotLines, AreTakenOrRefusedWithTheirLine) {
    const Lines& c = GetParam();
    BenchSlots bench;
    std::string error;
    // "bench" is the source name that the expected messages begin with. The return value and the
    // error text must agree: true goes with an empty error.
    EXPECT_EQ(AddSlotLines(c.text, "bench", bench, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    // What bench holds after a refusal is left open: in PortTwice, for one, a good line comes
    // before the bad one.
    if (c.error.empty()) {
        EXPECT_EQ(bench.labels, c.labels);
    }
}

// The id becomes the end of the test's name, so ids must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(BenchSlots, SlotLines, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(BenchSlots, OneSlotIsPortEqualsLabelAndNamesWhereAHeadsetIs) {
    BenchSlots bench;
    std::string error;
    // Has to come before the first AddSlot: once any slot exists, a port without one is named
    // "port 1-4" instead of "".
    EXPECT_EQ(bench.Where("1-3"), "") << "no slots: no name";
    ASSERT_TRUE(AddSlot("1-3=A", bench, error)) << error;
    EXPECT_FALSE(AddSlot("1-4", bench, error));
    EXPECT_EQ(error, "--slot takes PORT=LABEL (e.g. 1-3=A), not \"1-4\"");
    EXPECT_EQ(bench.Where("1-3"), "slot A");
    EXPECT_EQ(bench.Where("1-4"), "port 1-4");
    EXPECT_TRUE(bench.IsSlot("1-3"));
    EXPECT_FALSE(bench.IsSlot("1-4"));
}

// A file: read when regular and small; a FIFO is refused without waiting
// for a writer.
TEST(BenchSlots, AFileIsReadWhenItIsARegularFile) {
    // The process id keeps test programs running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("bench_slots_test." + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is read back.
    std::ofstream(folder / "slots") << "1-1 A\n1-2 B\n";
    BenchSlots bench;
    std::string error;
    EXPECT_TRUE(ReadSlotsFile((folder / "slots").string(), bench, error)) << error;
    EXPECT_EQ(bench.labels.size(), 2u);

    // Nothing opens the writing end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // A fresh bench, shared by both refused reads, so that Empty() at the end shows neither added
    // a slot.
    BenchSlots none;
    EXPECT_FALSE(ReadSlotsFile((folder / "fifo").string(), none, error));
    EXPECT_EQ(error, "the slots file " + (folder / "fifo").string() + " is no regular file of at most 64 KiB");
    EXPECT_FALSE(ReadSlotsFile((folder / "missing").string(), none, error));
    EXPECT_NE(error.find("cannot be read: No such file or directory"), std::string::npos) << error;
    EXPECT_TRUE(none.Empty());
    fs::remove_all(folder);
}

}  // namespace
