// One headset taken by the station: its UpgradeSession, run in this
// process (SessionRun) or in a worker process of its own (WorkerRun). The
// station drives both alike: it passes on the device notices, reads the
// session's events, asks a run that has not begun its download to start
// none, and once it has told the headset's result lets the run release
// the headset. How the run then ends, it says once (Ended), from the
// loop or from within Begin() or Release(); the station never destroys a
// run from within one of its calls.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Outcome.h"
#include "SessionEvent.h"

class HeadsetRun {
public:
    enum class End {
        Released,  // after Release(): the headset is let go
        Unseen,    // the headset was not there for the session's scan
        Stopped,   // asked to stop before its download began, it began none
        Died,      // its worker ended, or went silent and was ended, before its verdict (verdict: which)
    };
    struct Ending {
        explicit Ending(End how, Outcome why = {}) : end(how), verdict(std::move(why)) {}
        End end;
        Outcome verdict;             // Died: worker-died or stopped-answering, with how
        std::string historyProblem;  // Died: its begun record could not be finished
    };
    using EventSink = std::function<void(const SessionEvent&)>;
    using Ended = std::function<void(const Ending&)>;

    virtual ~HeadsetRun() = default;

    // Starts the session's scan of its headset.
    virtual void Begin() = 0;
    // A device notice on the USB port (empty: not known). A worker hears
    // those of its headset's port alone.
    virtual void Arrived(const std::string& port) = 0;
    virtual void Removed(const std::string& port) = 0;
    // A download, or the restart check after it, runs.
    virtual bool Busy() const = 0;
    virtual bool RestartWatched() const = 0;
    // A run in another process ends by itself: a stop waits for it.
    virtual bool EndsByItself() const = 0;
    // Asked to end by signal: a run whose download has not begun begins
    // none; one in another process is passed the signal.
    virtual void Stop(int signal) = 0;
    // The headset's result is told: the run lets it go, then ends.
    virtual void Release() = 0;
};
