/*
 * Waits a limited time for one chosen headset to connect, passes its session's events to a single
 * sink, and settles the verdict itself when the wait fails or a signal ends it. Start() builds the
 * session and scans. The session's events arrive in OnSessionEvent(), possibly during that scan,
 * where stage_, startPending_ and ended_ decide whether one is passed on, held back or turned into
 * a verdict. Both the session's verdict and Decide() end in Finish(), which cancels the timer and
 * asks the session to end.
 */
#include "SingleUpgrade.h"

#include <algorithm>
#include <utility>

#include "HeadsetListing.h"
#include "SignalName.h"

namespace {

// "the headset 1a2b:3c4d with serial A1 on port 1-2": the one chosen.
std::string LookedForText(const UpgradeSession::Settings& settings) {
    // The text must begin with "the", since WaitEnded() cuts those three letters off to build its
    // "no headset" message.
    std::string text = "the headset " + (settings.id ? settings.id->Text() : std::string("?"));
    if (!settings.serial.empty()) text += " with serial " + settings.serial;
    if (!settings.port.empty()) text += " on port " + settings.port;
    return text;
}

}  // namespace

SingleUpgrade::SingleUpgrade(EventLoop& loop, Settings settings, EventSink sink)
    : loop_(loop),
      settings_(std::move(settings)),
      sink_(std::move(sink)),
      lookedFor_(LookedForText(settings_.session)) {
    // Filled in before Start() copies the settings, so the session and WaitEnded() list headsets
    // the same way.
    if (!settings_.session.list) settings_.session.list = [](DeviceId id) { return ListHeadsets(id); };
}

SingleUpgrade::~SingleUpgrade() {
    // The timer's callback holds this, so it must not outlive the object.
    if (waitTimer_) loop_.Cancel(waitTimer_);
}

void SingleUpgrade::Emit(Event event) {
    event.signal = signal_;
    if (sink_) sink_(event);
}

void SingleUpgrade::Pass(const SessionEvent& event) {
    Event passed;
    passed.session = event;
    Emit(std::move(passed));
}

void SingleUpgrade::Start(DeviceLibrary& library, ConsoleCapture* console, bool noticesFollowed) {
    UpgradeSession::Settings settings = settings_.session;
    settings.console = console;
    session_ = std::make_unique<UpgradeSession>(library, loop_, std::move(settings),
                                                [this](const SessionEvent& event) { OnSessionEvent(event); });
    // Decided after the session exists, so that Finish() can ask it to end.
    if (!noticesFollowed)
        return Decide(OutcomeKind::CannotRun, "the device notices cannot be followed", Reason::NoticesUnfollowed);
    session_->Scan();
    // The scan may already have brought a verdict, a started upgrade or a connection about to
    // start one; then no wait is announced and no timer set.
    if (ended_ || stage_ != Stage::Waiting || startPending_) return;
    Event waiting;
    waiting.kind = Event::Kind::Waiting;
    waiting.lookedFor = lookedFor_;
    waiting.waitSeconds = settings_.waitSeconds;
    Emit(std::move(waiting));
    // The timer counts in milliseconds: 30 s gives 30000. Its id is cleared first when it fires,
    // so Finish() does not cancel a timer that has already run.
    waitTimer_ = loop_.After(settings_.waitSeconds * 1000, [this] {
        waitTimer_ = 0;
        WaitEnded();
    });
    waitSaid_ = true;
    // The first scan's headsets are told after the wait's start.
    if (presentHeld_) Pass(*std::exchange(presentHeld_, std::nullopt));
}

void SingleUpgrade::Arrived() {
    if (session_) session_->Arrived();
}

void SingleUpgrade::Removed() {
    if (session_) session_->Removed();
}

void SingleUpgrade::OnSessionEvent(const SessionEvent& event) {
    // Whatever the session still tells after the verdict, for instance while it is being ended, is
    // dropped here.
    if (ended_) return;
    const bool waiting = stage_ == Stage::Waiting;
    switch (event.kind) {
        case SessionEvent::Kind::Connected:
            return OnConnected(event);
        case SessionEvent::Kind::AccessDenied:
            if (waiting) {
                // A temporary headset carries the denied problems, so the wording matches the one
                // WaitEnded() gets from Reason().
                Headset denied;
                denied.problems = event.denied;
                Decide(OutcomeKind::NoAccess, denied.Reason(), Reason::AccessDenied);
            }
            return;
        case SessionEvent::Kind::ListingFailed:
            if (waiting)
                Decide(OutcomeKind::CannotRun, "the list of HID devices cannot be read", Reason::ListingFailed);
            return;
        case SessionEvent::Kind::SeveralFit:
            if (waiting) {
                std::string names;
                for (const Headset& headset : event.fitting) names += (names.empty() ? "" : ", ") + headset.Name();
                const std::string id = settings_.session.id ? settings_.session.id->Text() : std::string("?");
                Decide(OutcomeKind::SeveralFit,
                       std::to_string(event.fitting.size()) + " headsets " + id + " are plugged in (" + names + ")",
                       Reason::SeveralFit);
            }
            return;
        case SessionEvent::Kind::Present:
            return OnPresent(event);
        case SessionEvent::Kind::Removed:
            // A failed Connect counts only while the headset stays plugged in; after a removal the
            // next attempt starts afresh.
            connectFailed_ = false;
            break;
        case SessionEvent::Kind::UpgradeStarted:
            // From here on the upgrade request may be on its way: no signal stops it.
            startPending_ = false;
            stage_ = Stage::Upgrading;
            break;
        case SessionEvent::Kind::Verdict:
            Pass(event);
            return Finish();
        default:
            break;
    }
    Pass(event);
}

// Only the Connect that starts the upgrade is the face's; how the last one
// went is kept for the wait's end.
void SingleUpgrade::OnConnected(const SessionEvent& event) {
    // A result of 1 is success. The flag is updated before the early return, so a failure that is
    // not passed on still reaches Decide().
    connectFailed_ = event.connectResult != 1;
    if (connectFailed_ || stage_ != Stage::Waiting || startPending_) return;
    // The session starts the upgrade next, from the loop.
    startPending_ = true;
    if (waitTimer_) loop_.Cancel(std::exchange(waitTimer_, 0));
    Pass(event);
}

void SingleUpgrade::OnPresent(const SessionEvent& event) {
    // Before the wait is announced only the latest list is kept, a newer one replacing it. Once a
    // start is pending or made, these lists are dropped.
    if (stage_ != Stage::Waiting || startPending_) return;
    if (waitSaid_)
        Pass(event);
    else
        presentHeld_ = event;
}

void SingleUpgrade::Stop(int signal) {
    // Stored before the checks, because Emit() copies it into the event that Decide() or the
    // still-running notice sends.
    signal_ = signal;
    if (ended_) return;
    // Tested before the stage, which is still Upgrading during the restart check; otherwise the
    // signal would be answered as if the download were running. A pending start still counts as
    // Waiting, so a signal then stops it before it begins.
    if (RestartWatched()) {
        Decide(OutcomeKind::Stopped, "stopped by " + SignalName(signal) + " while waiting for the headset's restart",
               Reason::StoppedRestarting);
    } else if (stage_ == Stage::Waiting) {
        Decide(OutcomeKind::Stopped, "stopped by " + SignalName(signal) + " while waiting for the headset",
               Reason::StoppedWaiting);
    } else if (!stillRunningTold_) {
        stillRunningTold_ = true;
        Event running;
        running.kind = Event::Kind::StillRunning;
        Emit(std::move(running));
    }
}

void SingleUpgrade::WaitEnded() {
    if (ended_ || stage_ != Stage::Waiting || startPending_) return;
    const auto& id = settings_.session.id;
    // Without an id the list is empty rather than absent; an empty list and a failed listing both
    // end as NoneWithinWait.
    auto headsets = id ? settings_.session.list(*id) : std::optional(std::vector<Headset>{});
    if (headsets)
        std::erase_if(*headsets, [this](const Headset& headset) {
            return !headset.Fits(settings_.session.serial, settings_.session.port);
        });
    const std::string waited = std::to_string(settings_.waitSeconds) + " s";
    // substr(3) drops "the" but keeps the space: "the headset 1a2b:3c4d" with a 30 s wait becomes
    // "no headset 1a2b:3c4d connected within 30 s".
    if (!headsets || headsets->empty())
        Decide(OutcomeKind::NoHeadset, "no" + lookedFor_.substr(3) + " connected within " + waited,
               Reason::NoneWithinWait);
    else if (!headsets->front().Accessible())
        Decide(OutcomeKind::NoAccess, headsets->front().Reason(), Reason::AccessDenied);
    else
        Decide(OutcomeKind::NoHeadset, lookedFor_ + " is present but did not connect within " + waited,
               Reason::NotConnectedWithinWait);
}

void SingleUpgrade::Decide(OutcomeKind kind, std::string detail, Reason reason) {
    if (ended_) return;
    Event decided;
    decided.kind = Event::Kind::Decided;
    decided.verdict = OutcomeOf(kind, std::move(detail));
    decided.reason = reason;
    if (session_ && session_->Shown()) decided.headset = *session_->Shown();
    decided.connectFailed = connectFailed_;
    // Set before the sink is called, so a Stop() or session event arriving from within it cannot
    // decide a second time.
    ended_ = true;
    Emit(std::move(decided));
    Finish();
}

void SingleUpgrade::Finish() {
    ended_ = true;
    // Zeroing the id while cancelling keeps the destructor from cancelling the same timer again.
    if (waitTimer_) loop_.Cancel(std::exchange(waitTimer_, 0));
    // A start once connected that has not begun is not made.
    if (session_) session_->RequestEnd();
}
