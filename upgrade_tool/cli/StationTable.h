// The station's live table on a terminal, as lines of text: a header, one
// row a headset present, then the tally. Every line fits the width it is
// given: the serial, the port and a slot label give way first (cut with an
// ellipsis), then the progress bar and the detail; a headset's state is
// never cut while the width leaves room for it. Rows beyond the lines the
// terminal has are summed up in one line. Outside text (serials, ports,
// products, causes) is escaped here; the caller passes it as it came.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct StationTableRow {
    enum class Phase { Waiting, Downloading, Restarting, Done, Failed };

    std::string slot;  // the slot's label; empty when the station has none
    std::string serial;
    std::string port;
    Phase phase = Phase::Waiting;
    // Done, Failed: what the person does or what became of it ("unplug",
    // "FAILED, put aside"); the other phases have their own words.
    std::string state;
    // What gives way first: the product and version waiting, the version
    // after, a failure's cause.
    std::string detail;
    int percent = -1;                // Downloading: -1 before its first progress
    std::optional<int> secondsLeft;  // Downloading: at the pace so far
    int restartSeconds = 0;          // Restarting: how much longer its restart is awaited
};

// At most lines lines (the table never fills the screen: one line stays
// free) of at most columns columns each.
std::vector<std::string> StationTableLines(const std::vector<StationTableRow>& rows, const std::string& tally,
                                           int columns, int lines);

// How many columns text (UTF-8) takes on a terminal: East Asian wide
// letters take two, combining marks none.
int TerminalColumns(const std::string& text);

// A line of the station's log on a terminal (escaped already), broken at
// its blanks into lines of at most columns columns; the lines after the
// first are indented.
std::vector<std::string> WrappedToColumns(const std::string& text, int columns);
