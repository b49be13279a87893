// The station's live table on a terminal, as lines of text: a header, one
// row a headset present, then the tally. Every line fits the width it is
// given, and the columns keep their widths while the headsets present stay
// the same, from their downloads to their results. Each row starts with
// the headset's label: its slot, then its serial, cut from its front where
// it must be so that the end that tells the serials apart stays (at least
// its last four characters); the port has a column on a wide terminal. The
// state column holds every state word whole; a cause too long for the line
// is wrapped within its column, or on the lines below on a narrow one. Rows
// beyond the lines the terminal has are summed up in one line. Outside text
// (serials, ports, products, causes) is escaped here; the caller passes it
// as it came.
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
