// qelvaro-cli station on a pseudo-terminal of 80 and of 60 columns, beside
// simulated headsets with long serials, one download at a time or four at once: what it writes is played on a
// model of the terminal's screen (its cursor moves, erases and wraps), so
// that a line wider than the terminal or a redraw that leaves a line of the
// table behind shows as the screen a person would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"

namespace {

using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;

// A terminal's screen with autowrap, as the station's output moves it:
// printable text (a column for each code point), "\r", "\n" (scrolling at
// the bottom), ESC[nA (not above the screen's top), ESC[J, ESC[K.
class Screen {
public:
    Screen(int columns, int lines) : columns_(columns), lines_(lines), rows_(1) {}

    void Play(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const char c = bytes[at];
            if (static_cast<unsigned char>(c) < 0x20) wrapping_ = false;
            if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                Down();
            } else if (c == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
                std::size_t end = at + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                if (end == bytes.size()) break;
                const std::string number = bytes.substr(at + 2, end - at - 2);
                Control(bytes[end], number.empty() ? 1 : std::stoi(number));
                at = end;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                if (column_ == columns_) {
                    // A line wider than the terminal: kept whole, to tell which.
                    if (!wrapping_) {
                        std::string line;
                        for (const std::string& cell : Row()) line += cell;
                        wrapped_.push_back(line);
                        wrapping_ = true;
                    }
                    column_ = 0;
                    Down();
                }
                if (wrapping_) wrapped_.back() += c;
                Row().resize(std::max<std::size_t>(Row().size(), column_ + 1), " ");
                Row()[column_++] = std::string(1, c);
            } else if (column_ > 0) {
                Row()[column_ - 1] += c;
                if (wrapping_) wrapped_.back() += c;
            }
        }
    }

    // The lines now on the screen, without their trailing blanks.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (std::size_t i = top_; i < rows_.size(); ++i) {
            std::string line;
            for (const std::string& cell : rows_[i]) line += cell;
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        return lines;
    }
    // The lines that were wider than the terminal, as written.
    const std::vector<std::string>& wrapped() const { return wrapped_; }

private:
    std::vector<std::string>& Row() { return rows_[row_]; }
    void Down() {
        ++row_;
        if (row_ == rows_.size()) rows_.emplace_back();
        if (row_ >= top_ + static_cast<std::size_t>(lines_)) ++top_;
    }
    void Control(char command, int n) {
        if (command == 'A') row_ = std::max<std::size_t>(top_, row_ - std::min<std::size_t>(row_, n));
        if (command == 'J') {
            Row().resize(std::min<std::size_t>(Row().size(), column_));
            rows_.resize(row_ + 1);
        }
        if (command == 'K') Row().resize(std::min<std::size_t>(Row().size(), column_));
    }

    int columns_, lines_;
    std::vector<std::vector<std::string>> rows_;  // each line's cells: one code point each
    std::size_t row_ = 0, top_ = 0;
    int column_ = 0;
    std::vector<std::string> wrapped_;
    bool wrapping_ = false;  // the last of wrapped_ is still being written
};

bool IsHeader(const std::string& line) { return line.rfind("  serial", 0) == 0 && line.find("state") != line.npos; }

// How often the table was drawn again in place.
std::size_t Redraws(const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find("A\r\x1b[J"); at != std::string::npos; at = out.find("A\r\x1b[J", at + 1)) ++n;
    return n;
}

// The terminal's width, how many headsets download at once, and whether
// the history cannot be kept (each headset's notice of it is a long line).
struct Bench {
    int columns;
    int parallel;
    bool historyLost = false;
};

// Every drawing of the table: the screen as it was before each erase.
std::vector<std::vector<std::string>> Drawings(const std::string& out, int columns, int lines) {
    Screen screen(columns, lines);
    std::vector<std::vector<std::string>> drawings;
    std::size_t played = 0;
    for (std::size_t at = out.find("A\r\x1b[J"); at != std::string::npos; at = out.find("A\r\x1b[J", at + 1)) {
        const std::size_t erase = out.rfind("\x1b[", at);
        screen.Play(out.substr(played, erase - played));
        played = erase;
        drawings.push_back(screen.Lines());
    }
    return drawings;
}

// The most rows of the table that showed a download under way at once, in
// any of its drawings.
long MostRowsUpgrading(const std::vector<std::vector<std::string>>& drawings) {
    long most = 0;
    for (const std::vector<std::string>& shown : drawings)
        most = std::max<long>(most, std::count_if(shown.begin(), shown.end(), [](const std::string& line) {
                                  return line.rfind("  ", 0) == 0 && line.find(" upgrading ") != line.npos;
                              }));
    return most;
}

// The table's rows in every drawing, as a person reads them: each starts
// with a label that is its headset's serial or the serial's end (at least
// four characters) after an ellipsis, one label for one headset; the state
// column starts at one place in all of them, from the downloads to the
// results. What is wrong, or empty.
std::string RowsProblem(const std::vector<std::vector<std::string>>& drawings, const std::vector<std::string>& serials,
                        bool& resultsShown) {
    const std::string ellipsis = "\u2026";
    std::map<std::string, std::string> labelOf;  // serial -> label
    std::set<std::size_t> stateColumns;
    for (const std::vector<std::string>& shown : drawings) {
        for (const std::string& line : shown) {
            if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
            std::string label = line.substr(2, line.find(' ', 2) - 2);
            const std::string end = label.rfind(ellipsis, 0) == 0 ? label.substr(ellipsis.size()) : label;
            const auto serial = std::find_if(serials.begin(), serials.end(), [&](const std::string& s) {
                return end.size() >= 4 && s.size() >= end.size() &&
                       s.compare(s.size() - end.size(), end.size(), end) == 0;
            });
            if (serial == serials.end()) continue;  // not a row: the header, the tally
            if (label != *serial && label.rfind(ellipsis, 0) != 0)
                return "a serial cut elsewhere than its front: " + line;
            const auto [known, fresh] = labelOf.emplace(*serial, label);
            if (!fresh && known->second != label) return "two labels for " + *serial;
            std::size_t state = std::string::npos;
            for (const char* word : {" upgrading", " restarting", " waiting", " done", " up to date", " FAILED"})
                state = std::min(state, line.find(word, 2));
            if (state == std::string::npos) return "a row without its state word: " + line;
            resultsShown = resultsShown || line.find(" done ") != std::string::npos;
            stateColumns.insert(state);
        }
    }
    std::set<std::string> labels;
    for (const auto& [serial, label] : labelOf) labels.insert(label);
    if (labelOf.size() != serials.size()) return "not every headset had its row";
    if (labels.size() != serials.size()) return "one label for two headsets";
    if (stateColumns.size() != 1) return "the state column moved";
    return {};
}

class StationTerminal : public ::testing::TestWithParam<Bench> {
protected:
    TestBed bed;
    CliProgramFolder folder;
    // Long enough that four downloads overlap on a loaded machine.
    const std::vector<uint8_t> image = Image(63 * 600, 3);
};

TEST_P(StationTerminal, NoLineIsWiderThanTheTerminalAndRedrawsLeaveNoGhostLines) {
    const auto [columns, parallel, historyLost] = GetParam();
    constexpr int kLines = 24;
    folder.WriteFile("Model 7.bin", image);
    const int count = std::max(2, parallel);
    std::vector<std::unique_ptr<Headset>> headsets;
    std::vector<std::string> serials;
    for (int i = 1; i <= count; ++i) {
        headset_sim::Config config = Succeeding(image.size(), true);
        config.identity.serial = "BENCH-LINE-4-UNIT-2026-00000" + std::to_string(i);
        serials.push_back(config.identity.serial);
        config.restart.delay = std::chrono::milliseconds(300);
        headsets.push_back(std::make_unique<Headset>(bed, config));
    }
    CliStart start;
    start.terminal = true;
    start.columns = static_cast<unsigned short>(columns);
    start.lines = kLines;
    if (historyLost) {
        // Its folder is a file.
        const std::filesystem::path state = std::filesystem::current_path() / "lost-state";
        std::filesystem::create_directories(state);
        std::ofstream(state / "qelvaro") << "not a folder";
        start.environment = {"XDG_STATE_HOME=" + state.string()};
    }
    CliProcess cli(folder.cli(), {"station", "--count", std::to_string(count), "--parallel", std::to_string(parallel)},
                   start);

    // The screen as it was just before the last erase of the table, after
    // twenty redraws: the table was whole there.
    ASSERT_TRUE(cli.ReadUntil([&] { return Redraws(cli.out()) >= 21; })) << cli.out();
    const std::size_t erase = cli.out().rfind("\x1b[", cli.out().rfind("A\r\x1b[J"));
    Screen running(columns, kLines);
    running.Play(cli.out().substr(0, erase));
    const std::vector<std::string> shown = running.Lines();
    std::string screen;
    for (const std::string& line : shown) screen += line + "\n";
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), IsHeader), 1) << screen;
    EXPECT_EQ(running.wrapped(), std::vector<std::string>{}) << screen;

    ASSERT_EQ(cli.Wait(), 0) << cli.out();
    Screen ended(columns, kLines);
    ended.Play(cli.out());
    EXPECT_EQ(ended.wrapped(), std::vector<std::string>{}) << "no line wider than the terminal";
    const std::vector<std::string> last = ended.Lines();
    std::string endScreen;
    for (const std::string& line : last) endScreen += line + "\n";
    EXPECT_EQ(std::count_if(last.begin(), last.end(), IsHeader), 0) << "the table is gone at the end:\n"
                                                                    << endScreen << "written:\n"
                                                                    << cli.out();
    // The restart awaited with its countdown, the download's time left.
    EXPECT_NE(cli.out().find("restarting 30 s"), std::string::npos) << cli.out();
    EXPECT_NE(cli.out().find(" left"), std::string::npos) << cli.out();
    // Each download under way had its row, and no more ran at once than allowed.
    const std::vector<std::vector<std::string>> drawings = Drawings(cli.out(), columns, kLines);
    EXPECT_EQ(MostRowsUpgrading(drawings), parallel) << cli.out();
    // Serials of one prefix told apart by their ends, in stable columns.
    bool resultsShown = false;
    EXPECT_EQ(RowsProblem(drawings, serials, resultsShown), "") << cli.out();
    EXPECT_TRUE(resultsShown) << cli.out();
    // The lines as read, a wrapped line's indent as one blank.
    std::string all;
    for (const std::string& line : last) all += " " + line;
    for (std::size_t at = all.find("  "); at != std::string::npos; at = all.find("  ")) all.erase(at, 1);
    const std::string yield = std::to_string(count) + " of " + std::to_string(count);
    EXPECT_NE(all.find("first pass " + yield + " (100 %)"), std::string::npos) << all;
    // Each headset's notice that its record was not kept, above the table.
    if (historyLost) EXPECT_NE(cli.out().find("qelvaro-cli: " + serials[0] + " on "), std::string::npos) << cli.out();
}

INSTANTIATE_TEST_SUITE_P(Columns, StationTerminal,
                         ::testing::Values(Bench{80, 1}, Bench{60, 1}, Bench{80, 4}, Bench{60, 4}, Bench{60, 2, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.columns) + "ColumnsAtOnce" +
                                    std::to_string(info.param.parallel) + (info.param.historyLost ? "HistoryLost" : "");
                         });

}  // namespace
