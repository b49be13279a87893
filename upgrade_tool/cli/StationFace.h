// The station command's face of the core's station: it renders the
// station's events as one line each (flushed as it comes, for a pipe), as
// JSON Lines events, or on a terminal as those lines above a small table of
// the headsets present and the running tally, redrawn in place
// (StationTable), each line within the terminal's width.
//
// The same face runs upgrade --all over the same engine (the headsets
// present at the start): each line then starts with the headset's name, and
// the run ends with its tally line and the combined exit status.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "CliOutput.h"
#include "QtEventLoop.h"
#include "Station.h"
#include "StationTable.h"

class StationFace {
public:
    StationFace(const CliOptions& options, DeviceId id, CliOutput& out, Station::Scope scope = Station::Scope::Bench);

    // Runs the station over library until it ends; the exit status.
    int Run(DeviceLibrary& library, ConsoleCapture* console);
    // The station's events, as Run's station tells them (tests feed
    // scripted ones), and upgrade --all's exit status of those told so far.
    void Render(const StationEvent& event) {
        scope_ == Station::Scope::PresentAtStart ? OnRunEvent(event) : OnEvent(event);
    }
    int RunStatus() const;

private:
    struct Row {
        std::string key;  // the headset's name: serial and port
        StationTableRow shown;
        std::chrono::steady_clock::time_point restartEnds{};  // Restarting: when its wait ends at the latest
    };

    void OnEvent(const StationEvent& event);
    void OnSignal(int signal);
    // upgrade --all's lines (StationFaceAll.cpp).
    void OnRunEvent(const StationEvent& event);
    void OnRunResult(const StationEvent& event);
    // One line and one JSON event; on a terminal, above the table.
    void Say(const std::string& line, const char* event, QJsonObject fields);
    // A notice on standard error; on a terminal, above the table and broken
    // to its width as the table's lines are.
    void Notice(const std::string& text);
    // text, escaped, as lines that fit the terminal now.
    std::string TerminalLines(const std::string& text) const;
    void OnProgress(const StationEvent& event);
    // The headset's row, added at the end when it has none.
    Row& RowOf(const Headset& headset);
    void EraseTable();
    void DrawTable();
    // Each second while the table is shown: the restart countdowns and a
    // resized terminal.
    void Tick();

    const CliOptions& options_;
    const DeviceId id_;
    CliOutput& out_;
    const Station::Scope scope_;
    QtEventLoop loop_;
    std::vector<Row> rows_;                 // the headsets present, in arrival order
    std::map<std::string, int> shownTens_;  // plain: the last ten percent said per headset
    StationTally tally_;
    std::string saidTally_;  // the last tally line said
    int tableLines_ = 0;
    std::string where_;  // the event's "slot A: " at a bench with slots
    CliOutput::Size drawnSize_;
    QTimer ticks_;
    bool ended_ = false;
    bool rightsMissing_ = false;  // a headset this user cannot open was told
    int status_ = 0;
    // upgrade --all: each headset's status, the signal that stopped the run,
    // the run's and the download's clocks.
    std::vector<int> statuses_;
    int signalled_ = 0;
    bool nothingToDo_ = false;  // no headset was listed: no tally line
    QElapsedTimer runClock_;
    // Each headset's download by its name: several run at once with
    // --parallel, their progress lines labelled each with its own.
    struct Download {
        bool started = false;
        int highest = 0;
        QElapsedTimer clock;
    };
    std::map<std::string, Download> downloads_;
    std::string progressOf_;  // whose progress the progress line shows
    // The progress line, switched to name's download when another's was shown.
    void ShowProgress(const std::string& name, int percent);
};
