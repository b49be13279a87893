// The upgrade of the one headset the user chose (by serial and/or port, or
// the only one of its ids): the command's `upgrade`. It runs that
// headset's UpgradeSession and decides what happens around it, so that
// its face only renders:
// - It waits up to the settings' wait for the chosen headset to connect.
//   At the wait's end: none that fits is no-headset, one that fits but
//   cannot be opened is no-access, one that fits and did not connect is
//   no-headset too (the face says how it stood).
// - While it waits, a headset that cannot be opened (no-access), a listing
//   that fails or device notices that cannot be followed (cannot-run),
//   several that fit the choice (several-headsets) and a signal (stopped)
//   end it at once, and the session starts nothing.
// - Once the upgrade has started, nothing ends it but the session's
//   verdict: a signal during the download is refused (told once); one
//   during the restart check after a successful download ends the wait for
//   it (stopped).
// - The headsets present instead of the chosen one are told after the
//   wait's start, then whenever they change.
//
// Every call and every event is on the loop's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "SessionEvent.h"
#include "UpgradeSession.h"

class SingleUpgrade {
public:
    struct Settings {
        UpgradeSession::Settings session;  // SingleUpgradeSettings: the choice, the image policy, the records
        int waitSeconds = 0;               // how long the chosen headset is waited for
    };
    // Why the run ended before a verdict of its session.
    enum class Reason {
        NoticesUnfollowed,       // cannot-run: the device notices cannot be followed
        ListingFailed,           // cannot-run: the HID devices cannot be listed
        AccessDenied,            // no-access: while waiting, or at the wait's end
        SeveralFit,              // several-headsets
        NoneWithinWait,          // no-headset: none that fits was plugged in
        NotConnectedWithinWait,  // no-headset: one fits, but it did not connect
        StoppedWaiting,          // stopped: no upgrade was started
        StoppedRestarting,       // stopped: during the restart check of a successful download
    };
    struct Event {
        enum class Kind {
            Session,       // the session's event: session (those decided upon here are not passed on)
            Waiting,       // the first scan did not connect: the wait begins (lookedFor, waitSeconds)
            Decided,       // the verdict decided around the session: verdict, reason, headset, signal, connectFailed
            StillRunning,  // a signal during the download: it runs to its verdict (signal); told once
        };
        Kind kind = Kind::Session;
        SessionEvent session;
        std::string lookedFor;  // "the headset 1a2b:3c4d with serial A1 on port 1-2"
        int waitSeconds = 0;
        Outcome verdict;
        Reason reason = Reason::NoneWithinWait;
        Headset headset;             // Decided: the one the session showed, if any
        int signal = 0;              // the last signal that came
        bool connectFailed = false;  // NotConnectedWithinWait: its last Connect failed (not removed since)
    };
    using EventSink = std::function<void(const Event&)>;

    SingleUpgrade(EventLoop& loop, Settings settings, EventSink sink);
    ~SingleUpgrade();
    SingleUpgrade(const SingleUpgrade&) = delete;
    SingleUpgrade& operator=(const SingleUpgrade&) = delete;

    // Starts the session over library and scans; noticesFollowed false:
    // the device notices cannot be followed, and nothing is scanned.
    void Start(DeviceLibrary& library, ConsoleCapture* console, bool noticesFollowed);
    void Arrived();
    void Removed();
    // A termination signal.
    void Stop(int signal);
    // Each of the session's events, as Start's session tells them (tests feed scripted ones).
    void OnSessionEvent(const SessionEvent& event);

    bool Ended() const { return ended_; }
    bool RestartWatched() const { return session_ && session_->RestartWatched(); }
    const std::string& LookedFor() const { return lookedFor_; }

private:
    enum class Stage { Waiting, Upgrading };

    void Emit(Event event);
    void Pass(const SessionEvent& event);
    void OnConnected(const SessionEvent& event);
    void OnPresent(const SessionEvent& event);
    void WaitEnded();
    void Decide(OutcomeKind kind, std::string detail, Reason reason);
    // The verdict is out: the session starts nothing more.
    void Finish();

    EventLoop& loop_;
    Settings settings_;
    EventSink sink_;
    std::string lookedFor_;
    std::unique_ptr<UpgradeSession> session_;
    Stage stage_ = Stage::Waiting;
    bool ended_ = false;
    bool startPending_ = false;  // connected: the session starts the upgrade next
    bool waitSaid_ = false;
    std::optional<SessionEvent> presentHeld_;  // the first scan's, until the wait is told
    bool connectFailed_ = false;
    bool stillRunningTold_ = false;
    int signal_ = 0;
    EventLoop::TimerId waitTimer_ = 0;
};
