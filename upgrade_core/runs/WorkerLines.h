// The lines between the station and a headset's worker process, defined
// and read here alone. The worker runs one UpgradeSession and writes on its
// standard output one JSON object a line: first its hello with the lines'
// version ({"event":"hello","protocol":1}), then each event of the session
// the station needs, its begun history records, and a sign of life each
// second; enum values go by name, and an outcome whole (kind, cause,
// advice, detail, reports, restart facts). The station writes on its
// standard input first the session's settings as one JSON object
// ({"event":"settings","protocol":1,...}: the headset it chose, its
// identity rule, the image policy, the waits, who records), then the device
// notices ("arrived", "removed") and "stop" as lines. A worker refuses
// settings of another version, and says why in a "refused" line. Both sides
// read what the other wrote as untrusted: a line longer than
// kWorkerLineLimit is dropped whole, and one that is no known object is
// ignored (a settings line that is none is refused).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "SessionEvent.h"
#include "SessionSettings.h"
#include "UpgradeHistory.h"

inline constexpr std::size_t kWorkerLineLimit = 64 * 1024;
// The lines' version, which the worker's first line (its hello) says; a
// station refuses a worker that speaks another.
inline constexpr int kWorkerProtocol = 1;
// How often a worker says it is alive, in every phase of its session.
inline constexpr int kWorkerAlivePeriodMs = 1000;

// What the station hands a worker for its session: the headset it chose
// (serial and port; the worker checks that one alone, by the station's
// identity rule) and the settings of every unattended use. The options'
// id, programFolder and console are not sent: the worker's are its own
// configuration's, its own folder's and its own console file.
struct WorkerSettings {
    UnattendedOptions options;
    std::string serial;
    std::string port;
    IdentityRule identity = IdentityRule::SerialElsePort;
    bool imageGiven = false;  // the sealed image is descriptor kWorkerImageFd
};
std::string SettingsLine(const WorkerSettings& settings);
// The settings, or why the line gives none the worker can take ("the
// station speaks protocol 2, this worker 1: ...").
std::variant<WorkerSettings, std::string> ParseSettingsLine(std::string_view line);

// One line of a worker: its hello, a sign of life, a session event, the
// begun record it wrote (the station finishes that run should the worker
// die before its verdict), or its refusal of the station's settings.
struct WorkerReport {
    enum class Kind { Hello, Alive, Event, Begun, Refused };
    Kind kind = Kind::Event;
    int protocol = 0;     // Hello: the version it speaks
    std::string problem;  // Refused: why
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
std::string RefusedLine(const std::string& problem);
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
