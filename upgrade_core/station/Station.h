// The station: a bench or a production line where a person plugs headset
// after headset into a hub, waits, and unplugs. It runs until it is
// stopped, takes each headset of the configured ids that arrives in turn,
// one download at a time, with one UpgradeSession for that headset alone,
// and tells the person what became of it and what to do next. It knows no
// terminal; its face renders its events.
//
// Each headset taken is a HeadsetRun: its session in this process
// (SessionRun), or, with parallel set to N >= 2, up to N at once, each in
// a worker process of its own (WorkerRun): the library downloads to one
// headset at a time in a process, so several at once need several
// processes. The station owns the device notices and passes them on to
// its runs; a worker gets the sealed copy of its image and, as its first
// line, the session's settings with the headset chosen here (its serial
// and port, known by this station's identity rule), and its lines
// (WorkerLines.h) carry the session events the station reads, whole. A
// worker that dies or falls silent before its verdict failed its headset
// (worker-died, stopped-answering), and its begun history record is
// finished as interrupted; the others go on. Every headset's result is
// one Outcome: the session's, or the station's for what happened around
// the session; the tally's class is a function of it.
//
// The same engine runs upgrade --all (Scope::PresentAtStart): the headsets
// present at its start, one after another, ending once each has its
// verdict; one gone before its turn is failed as such, and nothing that
// arrives later is taken. When two of them share a serial, the run tells
// them apart by port.
//
// Rules it keeps:
// - Headsets are told apart by their identity under the settings' rule
//   (Headset::Identity: serial, else port; or the port at a bench).
//   A headset that arrives waits for its turn in arrival order; one pulled
//   before its turn is forgotten.
// - The session checks the image before anything is written to the
//   headset: one whose signed image announces its own version is up to date
//   and left alone. Otherwise it is upgraded and its restart checked; the
//   session keeps the history record.
// - A headset handled (done, up to date, failed) is not taken again until a
//   removal, while no restart of it is watched, leaves it absent from the
//   listing (or its serial shows up on another port): the person pulled it
//   out. Its own restart after the upgrade is the session's, not a re-plug.
// - A headset pulled during its download failed, and is taken again when
//   it is plugged in again.
// - Stop: at once while no session runs; during downloads, once each of
//   their headsets has its result (its restart check included). A worker
//   that has not begun its download is told to stop and starts none.
// - A headset this user has no rights to open is the station's problem, not
//   the headset's: it is told once (NoRights) and neither taken, counted nor
//   set aside; plugged in again once the rights are there, it is taken.
//
// Every call and every event is on the loop's thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DeviceLibrary.h"
#include "BenchImages.h"
#include "BenchSlots.h"
#include "EventLoop.h"
#include "SessionSettings.h"
#include "HeadsetRun.h"
#include "StationEvent.h"
#include "UpgradeSession.h"
#include "UpgradeRuns.h"
#include "WorkerRun.h"

class ConsoleCapture;

class Station {
public:
    enum class Scope {
        Bench,           // until stopped, every headset that arrives
        PresentAtStart,  // the headsets present at the start; ends when each has its verdict
    };
    struct Settings {
        // What each headset's session is started with (its program, who
        // keeps the records, unless set: "command" for PresentAtStart, the
        // command's upgrade --all; else "station").
        UnattendedOptions unattended;
        Scope scope = Scope::Bench;
        IdentityRule identity = IdentityRule::SerialElsePort;
        // The bench's slots: given any, headsets are told apart by port.
        BenchSlots bench;
        // Lists the present headsets of id; the default is ListHeadsets.
        std::function<std::optional<std::vector<Headset>>(DeviceId)> list;
        int count = 0;  // the station ends after this many headsets handled; 0: never
        // A headset's last upgrade, when it was interrupted (told at its
        // arrival); the default reads the user's history.
        std::function<std::optional<HistoryRecord>(const Headset&)> interruptedRun = InterruptedLastUpgrade;
        // How many headsets are upgraded at once: 1 in this process; more,
        // each in a worker started with worker's arguments for its port.
        int parallel = 1;
        WorkerRun::Arguments worker;
    };
    using EventSink = std::function<void(const StationEvent&)>;
    // The station has ended, with its tally.
    using Ended = std::function<void(const StationTally&)>;

    Station(DeviceLibrary& library, EventLoop& loop, Settings settings, EventSink sink, Ended ended);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Checks the program folder's images, says that it waits, and takes the
    // headsets present.
    void Start();
    // The device notices: something arrived, something went, on the USB
    // port (the device's name in sysfs, "1-3") when known. A worker is told
    // those of its headset's port alone: another headset's come and go is
    // none of its session's business.
    void Arrived(const std::string& port = {});
    void Removed(const std::string& port = {});
    // A request to end (a signal's number, for the event).
    void Stop(int signal);

    bool Running() const { return !ended_; }
    const StationTally& Tally() const { return tally_; }

private:
    enum class State { Waiting, Taken, Handled };
    struct Entry {
        Headset headset;  // as it was told
        State state = State::Waiting;
        std::string port;  // where it is now: its restart may have brought it back on another
    };
    // One headset taken: its run (none when its worker could not be
    // started), and what the station knows of it.
    struct Run {
        std::unique_ptr<HeadsetRun> upgrade;
        bool resultTold = false;
        bool pulledDuring = false;      // the session saw its headset pulled out
        bool restartUnchecked = false;  // its restart was not seen: it may be away yet
        bool connectRetried = false;
        std::optional<ImageFacts> image;  // the session's image check
        EventLoop::Clock::time_point downloadStarted{};
        std::optional<StationEvent> unplug;  // told once the run has let its headset go
        bool Busy() const { return !resultTold && upgrade && upgrade->Busy(); }
    };

    void Emit(StationEvent event);
    // An event about the headset taken of key.
    StationEvent Of(const std::string& key, StationEvent::Kind kind);
    void TellKeyProblems();
    void CheckImagesAtStart();
    // PresentAtStart: takes the headsets present now, the last ones taken.
    void TakePresent();
    bool Present(const std::string& key) const;
    // A headset that arrived waits for its turn.
    void Enqueue(const std::string& key, const Headset& headset);
    // PresentAtStart: a headset gone before its turn gets that as its result.
    void TellGone(const std::string& key);
    std::string KeyOf(const Headset& headset) const { return headset.Identity(settings_.identity); }
    void NoteImageChange(const Headset& headset);
    // settled: a listing after the notices' settling time, which takes new
    // arrivals; otherwise only what went is seen.
    void Refresh(bool settled = true);
    void RefreshAfterSettling();
    void TakeNext();
    // Several at once, each in a worker process.
    bool Parallel() const { return settings_.parallel >= 2 && settings_.worker; }
    void StartRun(const std::string& key);
    UpgradeSession::Settings SessionSettings(const Headset& headset) const;
    void OnSessionEvent(const std::string& key, const SessionEvent& event);
    void OnRunEnded(const std::string& key, const HeadsetRun::Ending& ending);
    // The run's headset is gone before its scan: taken again once back.
    void TellUnseen(const std::string& key);
    // The headset of key has its verdict: counted, told, and let go.
    void Tell(const std::string& key, const Outcome& verdict, std::optional<std::uint16_t> versionAfter = {});
    // A run's end: the run has let the headset go, then the person is
    // told (unplug), then the next headset is taken.
    void EndSession(const std::string& key, const std::optional<StationEvent>& unplug);
    void PostEndSession(const std::string& key, std::optional<StationEvent> unplug);
    void Drop(const std::string& key);
    // Tells the headsets this user cannot open that were not told yet.
    void TellNoRights(const std::vector<Headset>& denied);
    void End();
    void EndRuns();
    // The tally with its running time brought to now.
    const StationTally& TallyNow();

    DeviceLibrary& library_;
    EventLoop& loop_;
    Settings settings_;
    BenchImages images_;  // the program folder's, as last noted
    EventSink sink_;
    Ended ended_callback_;

    std::map<std::string, Entry> entries_;  // by KeyOf
    std::deque<std::string> queue_;         // the waiting ones' keys, in arrival order
    std::set<std::string> rightsTold_;      // keys of the present headsets told as not openable
    std::set<std::string> offSlotsTold_;    // only slots: keys of the present ones told as left alone

    std::map<std::string, Run> runs_;  // the headsets taken, by key

    EventLoop::TimerId settleTimer_ = 0;
    bool removalSeen_ = false;  // a removal came since the last settled listing
    bool stopping_ = false;
    bool ended_ = false;
    StationTally tally_;
    EventLoop::Clock::time_point started_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
