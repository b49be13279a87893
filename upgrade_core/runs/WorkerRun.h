// A headset's run in a worker process of its own (WorkerProcess): this
// program again, with the sealed copy of the headset's image, made at its
// start, as the one it checks and sends, and the session's settings as
// its first notice. The worker's first line says the lines' version (one
// of another is refused; a worker that refused the settings fails its
// headset with its reason), then come its session's
// events and, each second, a sign of life; the begun record it wrote is
// kept, and finished as interrupted should the worker die before its
// verdict. A worker silent for longer than SilenceLimit is ended (SIGTERM,
// then SIGKILL) and its headset failed as stopped-answering.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "EventLoop.h"
#include "Headset.h"
#include "HeadsetRun.h"
#include "UpgradeHistory.h"
#include "WorkerProcess.h"

// How long a worker may be silent before it is ended: the library's own
// longest stall (its event loop is free during a download) and a margin;
// while its restart is watched, the watch's time-out and the margin.
inline constexpr int kWorkerSilenceMarginMs = 5000;
std::chrono::milliseconds WorkerSilenceLimit(bool restartWatched, std::chrono::milliseconds verifyTimeout);

class WorkerRun final : public HeadsetRun {
public:
    // The worker's command line for the headset's port: the verb that runs
    // RunBenchWorker; it carries the port for a process listing, and
    // nothing else of the session.
    using Arguments = std::function<std::vector<std::string>(const std::string& port)>;

    // The worker started for settings (imageGiven filled here), or why it
    // could not be.
    static std::variant<std::unique_ptr<WorkerRun>, std::string> Start(WorkerSettings settings,
                                                                       const std::wstring& programFolder,
                                                                       const Arguments& arguments, EventLoop& loop,
                                                                       EventSink sink, Ended ended);
    // A worker released is asked to end now; one still running ends once
    // its notices end (its download finished, when one runs).
    ~WorkerRun() override;

    void Begin() override {}  // the worker scans as it starts
    void Arrived(const std::string& port) override;
    void Removed(const std::string& port) override;
    bool Busy() const override { return downloading_ || restartWatched_; }
    bool RestartWatched() const override { return restartWatched_; }
    bool EndsByItself() const override { return true; }
    // The station's signal reaches the worker's process group too.
    void Stop(int signal) override;
    void Release() override;

private:
    WorkerRun(EventLoop& loop, const WorkerSettings& settings, EventSink sink, Ended ended);
    void OnLine(const WorkerReport& report);
    void OnEnded(int waitStatus);
    void WatchSilence();
    // Where a silent worker's session was: "after 40 %", "in its restart check", ...
    std::string SilentWhere() const;
    // Its port's notices; while its restart is watched by serial, every
    // arrival, as its headset may come back on another port.
    bool Hears(const std::string& port, bool arrival) const {
        return port.empty() || port == port_ || (arrival && restartWatched_ && identity_ != IdentityRule::Port);
    }

    EventLoop& loop_;
    const std::string port_;
    const IdentityRule identity_;
    const std::chrono::milliseconds verifyTimeout_;
    EventSink sink_;
    Ended ended_;
    std::unique_ptr<WorkerProcess> worker_;
    bool downloading_ = false;            // its lines say its download runs
    bool restartWatched_ = false;         // and that its session watches the restart
    std::optional<HistoryRecord> begun_;  // its last begun record
    bool stopAsked_ = false;
    bool released_ = false;
    bool over_ = false;                  // the worker has ended
    EventLoop::TimerId graceTimer_ = 0;  // a worker released is ended after a grace
    bool helloHeard_ = false;
    std::optional<Outcome> refused_;  // it was ended, and why its headset failed
    int highest_ = -1;                // the highest progress it told
    EventLoop::Clock::time_point lastHeard_{};
    EventLoop::Clock::time_point lastLook_{};  // the silence's last check
    EventLoop::TimerId silenceTimer_ = 0;
};
