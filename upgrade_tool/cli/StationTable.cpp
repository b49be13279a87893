#include "StationTable.h"

#include <algorithm>
#include <array>

#include "CliText.h"
#include "TerminalText.h"

namespace {

using Phase = StationTableRow::Phase;

constexpr const char* kEllipsis = "\u2026";
constexpr int kIndent = 2;
constexpr int kFullBar = 20;
constexpr int kLeastBar = 5;
// The widths the slot, serial and port are cut to even with room to spare,
// so that one long name does not push the progress off the line.
constexpr int kSlotRoom = 10;
constexpr int kSerialRoom = 24;
constexpr int kPortRoom = 12;

// One code point of UTF-8 text from at: its bytes and its columns.
struct Glyph {
    std::size_t size;
    int columns;
};

int ColumnsOf(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
    constexpr std::array<std::pair<char32_t, char32_t>, 14> kWide = {{{0x1100, 0x115F},
                                                                      {0x2E80, 0x303E},
                                                                      {0x3041, 0x33FF},
                                                                      {0x3400, 0x4DBF},
                                                                      {0x4E00, 0x9FFF},
                                                                      {0xA000, 0xA4CF},
                                                                      {0xAC00, 0xD7A3},
                                                                      {0xF900, 0xFAFF},
                                                                      {0xFE30, 0xFE4F},
                                                                      {0xFF00, 0xFF60},
                                                                      {0xFFE0, 0xFFE6},
                                                                      {0x1F300, 0x1F64F},
                                                                      {0x1F900, 0x1F9FF},
                                                                      {0x20000, 0x3FFFD}}};
    for (const auto& [first, last] : kWide)
        if (c >= first && c <= last) return 2;
    return 1;
}

Glyph GlyphAt(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + size > text.size()) size = 1;
    char32_t c = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {size, ColumnsOf(c)};
}

// text cut to at most width columns, with an ellipsis where it was cut.
std::string Fit(const std::string& text, int width) {
    if (TerminalColumns(text) <= width) return text;
    if (width <= 0) return {};
    std::string cut;
    int used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Glyph glyph = GlyphAt(text, at);
        if (used + glyph.columns > width - 1) break;
        cut.append(text, at, glyph.size);
        used += glyph.columns;
        at += glyph.size;
    }
    return cut + kEllipsis;
}

std::string Pad(const std::string& text, int width) {
    std::string cell = Fit(text, width);
    cell.append(static_cast<std::size_t>(std::max(0, width - TerminalColumns(cell))), ' ');
    return cell;
}

// How a download's progress is told, from the fullest to the shortest,
// for a narrow terminal: "45 %, about 1:30 left", "45 %, 1:30 left", "45 %".
constexpr int kProgressForms = 3;

// A row's cells, escaped: what it shows on the terminal.
struct Cells {
    std::string slot, serial, port, state, last;
    int percent = -1;                              // -1: no bar
    std::array<std::string, kProgressForms> told;  // the progress, when percent is one
};

Cells CellsOf(const StationTableRow& row) {
    Cells cells{EscapedForTerminal(row.slot),
                EscapedForTerminal(TextColumn(row.serial)),
                EscapedForTerminal(TextColumn(row.port)),
                {},
                EscapedForTerminal(row.detail)};
    switch (row.phase) {
        case Phase::Waiting:
            cells.state = "waiting";
            break;
        case Phase::Downloading:
            cells.state = "upgrading";
            cells.last.clear();
            if (row.percent >= 0) {
                cells.percent = std::clamp(row.percent, 0, 100);
                const std::string percent = std::to_string(cells.percent) + " %";
                cells.told.fill(percent);
                if (row.secondsLeft) {
                    cells.told[0] += ", about " + ClockText(*row.secondsLeft) + " left";
                    cells.told[1] += ", " + ClockText(*row.secondsLeft) + " left";
                }
            }
            break;
        case Phase::Restarting:
            cells.state = "restarting " + std::to_string(std::max(0, row.restartSeconds)) + " s";
            break;
        case Phase::Done:
        case Phase::Failed:
            cells.state = EscapedForTerminal(row.state);
            break;
    }
    return cells;
}

int Widest(const std::vector<Cells>& cells, std::string Cells::*cell, const char* header) {
    int widest = TerminalColumns(header);
    for (const Cells& c : cells) widest = std::max(widest, TerminalColumns(c.*cell));
    return widest;
}

// Headsets on the move first, then those the person has to unplug, then
// those that wait: the ones shown when not all fit.
int Urgency(Phase phase) {
    switch (phase) {
        case Phase::Downloading:
        case Phase::Restarting:
            return 0;
        case Phase::Done:
        case Phase::Failed:
            return 1;
        case Phase::Waiting:
            break;
    }
    return 2;
}

// "+ 5 more: 3 downloading, 2 waiting".
std::string MoreText(const std::vector<const StationTableRow*>& hidden) {
    constexpr std::pair<Phase, const char*> kWords[] = {{Phase::Downloading, "downloading"},
                                                        {Phase::Restarting, "restarting"},
                                                        {Phase::Failed, "failed"},
                                                        {Phase::Done, "to unplug"},
                                                        {Phase::Waiting, "waiting"}};
    std::string text = "+ " + std::to_string(hidden.size()) + " more:";
    const char* separator = " ";
    for (const auto& [phase, word] : kWords) {
        const auto n = std::count_if(hidden.begin(), hidden.end(), [phase](auto* row) { return row->phase == phase; });
        if (n == 0) continue;
        text += separator + std::to_string(n) + " " + word;
        separator = ", ";
    }
    return text;
}

}  // namespace

int TerminalColumns(const std::string& text) {
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Glyph glyph = GlyphAt(text, at);
        columns += glyph.columns;
        at += glyph.size;
    }
    return columns;
}

namespace {

// The words of the state column, whatever the rows now show: the column
// keeps its width from the first download to the last result.
constexpr const char* kStateWords[] = {"waiting", "upgrading", "restarting 30 s", "done", "up to date", "FAILED"};

// How many characters from its end a serial keeps when it is cut: the
// fewest, but at least kSerialEnd, that still tell the rows apart.
constexpr std::size_t kSerialEnd = 4;

std::size_t DistinguishingEnd(const std::vector<Cells>& cells) {
    std::size_t longest = 0;
    for (const Cells& c : cells) longest = std::max(longest, c.serial.size());
    for (std::size_t keep = kSerialEnd; keep < longest; ++keep) {
        std::vector<std::string> ends;
        for (const Cells& c : cells)
            ends.push_back(c.serial.size() > keep ? c.serial.substr(c.serial.size() - keep) : c.serial);
        std::sort(ends.begin(), ends.end());
        if (std::adjacent_find(ends.begin(), ends.end()) == ends.end()) return keep;
    }
    return longest;
}

// text cut from its front to at most width columns, its end kept: a
// serial's distinguishing part is at its end.
std::string FitFromEnd(const std::string& text, int width) {
    if (TerminalColumns(text) <= width) return text;
    if (width <= 0) return {};
    std::vector<std::size_t> starts;  // where each code point begins
    for (std::size_t at = 0; at < text.size(); at += GlyphAt(text, at).size) starts.push_back(at);
    std::size_t from = text.size();
    int used = 0;
    for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
        const int glyph = GlyphAt(text, *at).columns;
        if (used + glyph > width - 1) break;
        used += glyph;
        from = *at;
    }
    return kEllipsis + text.substr(from);
}

std::string PadEnd(const std::string& text, int width) {
    std::string cell = FitFromEnd(text, width);
    cell.append(static_cast<std::size_t>(std::max(0, width - TerminalColumns(cell))), ' ');
    return cell;
}

// The widest a serial is shown whole at a width, and the width from which
// the port has a column of its own.
int SerialRoom(int columns) { return std::clamp(columns / 5, 8, kSerialRoom); }
constexpr int kPortFrom = 72;
// A detail narrower than this goes to the line below rather than wrap.
constexpr int kLeastDetail = 16;
// The lines a cause takes at most, its own first.
constexpr std::size_t kCauseLines = 4;

}  // namespace

std::vector<std::string> StationTableLines(const std::vector<StationTableRow>& rows, const std::string& tally,
                                           int columns, int lines) {
    columns = std::max(columns, 1);
    // The tally is broken at its blanks, never cut.
    std::vector<std::string> tallyLines = WrappedToColumns(EscapedForTerminal(tally), columns - kIndent);
    for (std::string& line : tallyLines) line = Fit(std::string(kIndent, ' ') + line, columns);
    // The header, the tally, and one line left free on the screen.
    const std::size_t room = static_cast<std::size_t>(std::max(lines - 2 - static_cast<int>(tallyLines.size()), 1));
    std::vector<const StationTableRow*> shown, hidden;
    if (rows.size() <= room) {
        for (const StationTableRow& row : rows) shown.push_back(&row);
    } else {
        std::vector<std::size_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&rows](std::size_t a, std::size_t b) {
            return Urgency(rows[a].phase) < Urgency(rows[b].phase);
        });
        // One line of the room goes to the sum of the others.
        order.resize(room - 1);
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0, next = 0; i < rows.size(); ++i) {
            const bool show = next < order.size() && order[next] == i;
            (show ? shown : hidden).push_back(&rows[i]);
            if (show) ++next;
        }
    }

    // The columns' widths hang on the terminal's width and on the headsets
    // present, never on their phases: a row starts with its label (the slot,
    // else the serial's distinguishing end) and its state word is whole.
    std::vector<Cells> cells;
    for (const StationTableRow* row : shown) cells.push_back(CellsOf(*row));
    const bool slots = std::any_of(cells.begin(), cells.end(), [](const Cells& c) { return !c.slot.empty(); });
    const int slot = slots ? std::min(Widest(cells, &Cells::slot, "slot"), kSlotRoom) : 0;
    const int serialEnd = static_cast<int>(DistinguishingEnd(cells)) + 1;  // with the ellipsis
    const int serial = std::min(Widest(cells, &Cells::serial, "serial"),
                                std::max(SerialRoom(columns), std::min(serialEnd, columns / 3)));
    const int port = columns >= kPortFrom ? std::min(Widest(cells, &Cells::port, "port"), kPortRoom) : 0;
    int state = Widest(cells, &Cells::state, "state");
    for (const char* word : kStateWords) state = std::max(state, TerminalColumns(word));
    const int detailAt = kIndent + (slots ? slot + 1 : 0) + serial + 1 + (port ? port + 1 : 0) + state + 1;
    const int detail = columns - detailAt;

    // The progress in the fullest form that fits, with a bar when it has room.
    int progress = 0;
    for (int form = 0; form < kProgressForms; ++form) {
        progress = 0;
        for (Cells& c : cells)
            if (c.percent >= 0) {
                c.last = c.told[static_cast<std::size_t>(form)];
                progress = std::max(progress, TerminalColumns(c.last));
            }
        if (progress <= detail) break;
    }
    const int bar = std::min(kFullBar, detail - progress - 3);

    const auto start = [&](const Cells& c) {
        std::string text(kIndent, ' ');
        if (slots) text += Pad(c.slot, slot) + " ";
        text += PadEnd(c.serial, serial) + " ";
        if (port) text += Pad(c.port, port) + " ";
        return text + Pad(c.state, state) + " ";
    };
    const auto trimmed = [columns](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return Fit(text, columns);
    };
    std::vector<std::string> out;
    out.push_back(trimmed(start({"slot", "serial", "port", "state", {}}) + "progress or result"));
    std::vector<std::vector<std::string>> rowLines;
    for (const Cells& c : cells) {
        std::vector<std::string> mine;
        if (c.percent >= 0) {
            std::string last = c.last;
            if (bar >= kLeastBar) {
                const int filled = c.percent * bar / 100;
                last = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(bar - filled), '.') + "] " + last;
            }
            mine.push_back(trimmed(start(c) + last));
        } else if (TerminalColumns(c.last) <= detail) {
            mine.push_back(trimmed(start(c) + c.last));
        } else if (detail >= kLeastDetail) {
            // Wrapped within its column: the lines after the first come
            // indented by kIndent, which the column's start replaces.
            const std::vector<std::string> pieces = WrappedToColumns(c.last, detail);
            mine.push_back(trimmed(start(c) + pieces[0]));
            for (std::size_t i = 1; i < pieces.size(); ++i)
                mine.push_back(
                    trimmed(std::string(static_cast<std::size_t>(detailAt), ' ') + pieces[i].substr(kIndent)));
        } else {
            // On the lines below, indented under the row.
            const std::vector<std::string> pieces = WrappedToColumns(c.last, columns - 2 * kIndent);
            mine.push_back(trimmed(start(c)));
            for (std::size_t i = 0; i < pieces.size(); ++i)
                mine.push_back(trimmed(std::string(i == 0 ? 2 * kIndent : kIndent, ' ') + pieces[i]));
        }
        if (mine.size() > kCauseLines) {
            mine.resize(kCauseLines);
            mine.back() = Fit(mine.back() + kEllipsis, columns);
        }
        rowLines.push_back(std::move(mine));
    }
    // Causes take one line each when their lines would not fit the screen.
    std::size_t total = out.size() + tallyLines.size() + (hidden.empty() ? 0 : 1);
    for (const auto& mine : rowLines) total += mine.size();
    for (std::size_t i = 0; i < rowLines.size(); ++i) {
        if (total < static_cast<std::size_t>(std::max(lines, 4)) || rowLines[i].size() == 1) {
            for (const std::string& line : rowLines[i]) out.push_back(line);
            continue;
        }
        total -= rowLines[i].size() - 1;
        out.push_back(trimmed(start(cells[i]) + Fit(cells[i].last, detail)));
    }
    if (!hidden.empty()) out.push_back(Fit(std::string(kIndent, ' ') + MoreText(hidden), columns));
    out.insert(out.end(), tallyLines.begin(), tallyLines.end());
    return out;
}

std::vector<std::string> WrappedToColumns(const std::string& text, int columns) {
    columns = std::max(columns, kIndent + 2);
    std::vector<std::string> out;
    std::string line;
    int used = 0;
    const auto endLine = [&] {
        out.push_back(line);
        line = std::string(kIndent, ' ');
        used = kIndent;
    };
    std::string blanks;  // the blanks before the next word, kept unless a line ends there
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            blanks += ' ';
            ++at;
            continue;
        }
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end;
        // A word goes whole onto the next line when this one has no room
        // for it; one longer than a line is cut where the line ends.
        const int start = out.empty() ? 0 : kIndent;
        if (used > start && used + static_cast<int>(blanks.size()) + TerminalColumns(word) > columns) {
            endLine();
            blanks.clear();
        }
        if (used + static_cast<int>(blanks.size()) >= columns) blanks.clear();  // no line of blanks alone
        line += blanks;
        used += static_cast<int>(blanks.size());
        blanks.clear();
        for (std::size_t in = 0; in < word.size();) {
            const Glyph glyph = GlyphAt(word, in);
            if (used + glyph.columns > columns) endLine();
            line.append(word, in, glyph.size);
            used += glyph.columns;
            in += glyph.size;
        }
    }
    if (used + static_cast<int>(blanks.size()) <= columns) line += blanks;
    out.push_back(line);
    return out;
}
