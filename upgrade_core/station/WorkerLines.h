// The lines between the station and a headset's worker process. The
// worker runs one UpgradeSession and writes each of its events that the
// station needs as one JSON object a line on its standard output; the
// station writes it the device notices ("arrived", "removed") and "stop"
// as lines on its standard input. Both sides read what the other wrote as
// untrusted: a line longer than kWorkerLineLimit is dropped whole, and one
// that is no known object is ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SessionEvent.h"
#include "UpgradeHistory.h"

inline constexpr std::size_t kWorkerLineLimit = 64 * 1024;

// One line of a worker: a session event, or the begun record it wrote (the
// station finishes that run should the worker die before its verdict).
struct WorkerReport {
    SessionEvent event;
    bool restartWatched = false;  // Finished: the session watches its restart
    std::optional<HistoryRecord> begun;
};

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
