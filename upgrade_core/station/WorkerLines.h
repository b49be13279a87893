// The lines between the station and a headset's worker process, defined
// and read here alone. The worker runs one UpgradeSession and writes on its
// standard output one JSON object a line: first its hello with the lines'
// version ({"event":"hello","protocol":1}), then each event of the session
// the station needs, its begun history records, and a sign of life each
// second; enum values go by name, and an outcome whole (kind, cause,
// advice, detail, reports, restart facts). The station writes it the
// device notices ("arrived", "removed") and "stop" as lines on its standard
// input. Both sides read what the other wrote as untrusted: a line longer
// than kWorkerLineLimit is dropped whole, and one that is no known object
// is ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SessionEvent.h"
#include "UpgradeHistory.h"

inline constexpr std::size_t kWorkerLineLimit = 64 * 1024;
// The lines' version, which the worker's first line (its hello) says; a
// station refuses a worker that speaks another.
inline constexpr int kWorkerProtocol = 1;
// How often a worker says it is alive, in every phase of its session.
inline constexpr int kWorkerAlivePeriodMs = 1000;

// One line of a worker: its hello, a sign of life, a session event, or
// the begun record it wrote (the station finishes that run should the
// worker die before its verdict).
struct WorkerReport {
    enum class Kind { Hello, Alive, Event, Begun };
    Kind kind = Kind::Event;
    int protocol = 0;  // Hello: the version it speaks
    SessionEvent event;
    bool restartWatched = false;  // Finished, Alive: the session watches its restart
    std::optional<HistoryRecord> begun;
};

// The worker's first line, and its sign of life: phase is the session's
// (UpgradeSession::Phase by name, "restart-check" while its restart is watched).
std::string HelloLine();
std::string AliveLine(const char* phase, bool restartWatched);

// The event as one line, '\n' ended; empty for a kind the station does
// not read.
std::string WorkerLine(const SessionEvent& event, bool restartWatched);
std::string BegunLine(const HistoryRecord& begun);
std::optional<WorkerReport> ParseWorkerLine(std::string_view line);

// The notices the station gives a worker.
enum class WorkerNotice { Arrived, Removed, Stop };
std::string NoticeLine(WorkerNotice notice);
std::optional<WorkerNotice> ParseNoticeLine(std::string_view line);

// Splits what is read into lines, in pieces as they come; an overlong line
// is dropped up to its end.
class LineSplitter {
public:
    std::vector<std::string> Add(std::string_view bytes);

private:
    std::string line_;
    bool overlong_ = false;
};
