#include "UpgradeFace.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <algorithm>
#include <csignal>
#include <utility>

#include "CliText.h"
#include "ExeFolder.h"
#include "ExitStatus.h"
#include "ImageJson.h"
#include "NumberText.h"
#include "CliUnattended.h"
#include "UpgradeRuns.h"
#include "VerdictOutput.h"
#include "platform/device_monitor.h"
#include "platform/termination_signals.h"

namespace {

// The terminal's progress line shows the elapsed time: it is drawn again
// this often while the percentage stands still.
constexpr int kProgressRedrawMs = 200;

// The texts of the window's status line at the end of an upgrade.
constexpr const char* kSucceededText = "Upgrade FW successful, waiting for restart ...";
constexpr const char* kFailedText = "Upgrade failed, please try again ...";

}  // namespace

UpgradeFace::UpgradeFace(const CliOptions& options, DeviceId id, CliOutput& out)
    : options_(options), id_(id), out_(out) {
    waitTimer_.setSingleShot(true);
    QObject::connect(&waitTimer_, &QTimer::timeout, [this] { WaitTimedOut(); });
    QObject::connect(&progressTimer_, &QTimer::timeout, [this] { ShowProgress(); });
}

int UpgradeFace::Run(DeviceLibrary& library, ConsoleCapture* console) {
    UpgradeSession::Settings settings =
        SingleUpgradeSettings(UnattendedOptionsOf(options_, id_, console), options_.serial, options_.port);
    UpgradeSession session(library, loop_, std::move(settings), [this](const SessionEvent& e) { OnEvent(e); });
    session_ = &session;
    // Notices first, as the window does, so that no arrival after the scan is missed.
    const auto onNotice = [&session](const platform::DeviceNotice& notice) {
        notice.arrived ? session.Arrived() : session.Removed();
    };
    const auto monitor = platform::DeviceMonitor::Start(platform::DeviceClass::kUsbDevice, onNotice);
    if (!monitor)
        Fail(OutcomeOf(OutcomeKind::CannotRun, "the device notices cannot be followed"), "Registration failed !");
    platform::WatchTerminationSignals([this](int signal) { OnSignal(signal); });
    if (stage_ == Stage::Waiting) session.Scan();
    if (stage_ == Stage::Waiting && !startPending_) {
        out_.Line("Waiting up to " + std::to_string(options_.waitSeconds) + " s for " + LookedFor() + " ...");
        waitTimer_.start(options_.waitSeconds * 1000);
        waitSaid_ = true;
        // The first scan's headsets are told after the line that says what is waited for.
        if (presentHeld_) TellPresent(*std::exchange(presentHeld_, std::nullopt));
    }
    if (stage_ != Stage::Done) QCoreApplication::exec();
    platform::WatchTerminationSignals({});
    library.ReleaseDev();
    session_ = nullptr;
    return status_;
}

std::string UpgradeFace::LookedFor() const {
    std::string text = "the headset " + id_.Text();
    if (!options_.serial.empty()) text += " with serial " + options_.serial;
    if (!options_.port.empty()) text += " on port " + options_.port;
    return text;
}

void UpgradeFace::OnEvent(const SessionEvent& event) {
    if (stage_ == Stage::Done) return;
    const bool waiting = stage_ == Stage::Waiting;
    switch (event.kind) {
        case SessionEvent::Kind::Connected:
            OnConnected(event);
            break;
        case SessionEvent::Kind::AccessDenied:
            if (waiting) {
                Headset denied;
                denied.problems = event.denied;
                Fail(OutcomeOf(OutcomeKind::NoAccess, denied.Reason()), NoAccessMessage(denied.Reason()));
            }
            break;
        case SessionEvent::Kind::ListingFailed:
            if (waiting)
                Fail(OutcomeOf(OutcomeKind::CannotRun, "the list of HID devices cannot be read"),
                     "Get device info rrror !");
            break;
        case SessionEvent::Kind::Removed:
            statusText_ = "Not connected";
            break;
        case SessionEvent::Kind::Progress:
            highest_ = std::max(highest_, event.percent);
            ShowProgress();
            break;
        case SessionEvent::Kind::Finished:
            OnFinished(event.outcome);
            break;
        case SessionEvent::Kind::RestartChecked:
            OnVerified(event);
            break;
        case SessionEvent::Kind::Verdict:
            OnVerdict(event.outcome, event.headset);
            break;
        case SessionEvent::Kind::UpgradeStarted:
            OnStarted();
            break;
        case SessionEvent::Kind::ImageChecked:
            OnImageChecked(event);
            break;
        case SessionEvent::Kind::HistoryFailed:
            out_.Notice(event.problem);
            break;
        case SessionEvent::Kind::SeveralFit:
            if (waiting) {
                std::string names;
                for (const Headset& headset : event.fitting) names += (names.empty() ? "" : ", ") + headset.Name();
                const std::string several = std::to_string(event.fitting.size()) + " headsets " + id_.Text() +
                                            " are plugged in (" + names + ")";
                Fail(OutcomeOf(OutcomeKind::SeveralFit, several),
                     several +
                         ": choose one with --serial or --port, or upgrade them all, one after another, with --all");
            }
            break;
        case SessionEvent::Kind::Present:
            if (!waiting || startPending_) break;
            if (waitSaid_)
                TellPresent(event.present);
            else
                presentHeld_ = event.present;
            break;
        case SessionEvent::Kind::HeadsetShown:
            if (event.interrupted) out_.Notice(InterruptedRunText(*event.interrupted) + ": upgrading it again");
            break;
        case SessionEvent::Kind::ConnectHeld:  // the command's session ends at a busy lock: its verdict tells it
        case SessionEvent::Kind::EndNow:
            break;
    }
}

// A refused image's verdict follows as its own event; what in the key
// folders did not load is told once a run.
void UpgradeFace::OnImageChecked(const SessionEvent& event) {
    image_ = event.image;
    for (const std::string& problem : image_->keyProblems) out_.NoticeOnce(problem);
}

void UpgradeFace::TellImage() {
    if (image_) ::TellImage(out_, *image_);
}

void UpgradeFace::OnConnected(const SessionEvent& event) {
    if (event.connectResult != 1) {
        statusText_ = "Connected Failed";
        return;
    }
    statusText_ = "Connected Successful";
    if (stage_ != Stage::Waiting || startPending_) return;
    // The session starts the upgrade next, from the loop.
    startPending_ = true;
    waitTimer_.stop();
    TellConnected(out_, event.headset);
    TellImage();
}

// From here on the upgrade request may be on its way: no signal stops it.
void UpgradeFace::OnStarted() {
    startPending_ = false;
    stage_ = Stage::Upgrading;
    upgradeClock_.start();
    out_.NewProgress();
    out_.Progress(0, 0);
    progressTimer_.start(kProgressRedrawMs);
}

void UpgradeFace::ShowProgress() { out_.Progress(highest_, upgradeClock_.elapsed() / 1000.0); }

// The download's end. Its verdict follows: at once, or after the restart check.
void UpgradeFace::OnFinished(const Outcome& outcome) {
    const bool ok = outcome.Succeeded();
    // The headset has taken the whole image, whatever the library's last
    // progress text said.
    if (ok) highest_ = 100;
    ShowProgress();
    const char* statusText = ok ? kSucceededText : kFailedText;
    out_.Line(std::string(ok ? "Successful" : "Failed") + ": " + statusText);
    out_.Event("downloaded",
               {{"ok", ok}, {"status", statusText}, {"outcome", QString::fromUtf8(OutcomeName(outcome.kind))}});
    if (ok && session_ && session_->RestartWatched()) {
        progressTimer_.stop();
        out_.Line("Waiting up to " + std::to_string(options_.verifySeconds) + " s for the headset to restart ...");
    }
}

void UpgradeFace::OnVerified(const SessionEvent& event) {
    const RestartCheck& check = event.restart;
    Headset after = event.headset;
    after.version = check.after;
    Headset before = event.headset;
    before.version = check.before;
    QJsonObject fields{
        {"check", QString::fromUtf8(RestartCheckName(check.kind))},
        {"before", QString::fromStdString(before.VersionText())},
        {"after", check.CameBack() ? QJsonValue(QString::fromStdString(after.VersionText())) : QJsonValue()},
        {"expected", QJsonValue()}};
    if (check.expected) {
        Headset expected;
        expected.version = *check.expected;
        fields["expected"] = QString::fromStdString(expected.VersionText());
    }
    // Its line is the verdict's.
    out_.Event("verified", fields);
}

// The headset's verdict ends its upgrade: the error line of a failure, the
// verdict's line and the result event, last, and the exit status. One
// refused before any download is told in the command's own words.
void UpgradeFace::OnVerdict(const Outcome& verdict, const Headset& headset) {
    if (stage_ == Stage::Waiting && verdict.kind == OutcomeKind::UpToDate) TellImage();
    VerdictView view;
    view.headset = headset;
    view.downloaded = stage_ != Stage::Waiting;
    view.successSaid = view.downloaded;
    Conclude(verdict, view);
}

void UpgradeFace::Fail(const Outcome& verdict, const std::string& message) {
    VerdictView view;
    view.headset = session_ && session_->Shown() ? *session_->Shown() : Headset{};
    view.errorLine = message;
    view.signal = signalled_;
    Conclude(verdict, view);
}

void UpgradeFace::Conclude(const Outcome& verdict, const VerdictView& view) {
    if (stage_ == Stage::Done) return;
    verdict_ = verdict.kind;
    End(TellVerdict(out_, verdict, view));
}

void UpgradeFace::OnSignal(int signal) {
    signalled_ = signal;
    if (session_ && session_->RestartWatched()) {
        const std::string stopped = "stopped by " + SignalName(signal) + " while waiting for the headset's restart";
        Fail(OutcomeOf(OutcomeKind::Stopped, stopped), stopped + "; its upgrade had succeeded");
    } else if (stage_ == Stage::Waiting) {
        const std::string stopped = "stopped by " + SignalName(signal) + " while waiting for the headset";
        Fail(OutcomeOf(OutcomeKind::Stopped, stopped), stopped + "; no upgrade was started");
    } else if (stage_ == Stage::Upgrading && !refusalSaid_) {
        refusalSaid_ = true;
        out_.Notice(StillRunningText(signal));
    }
}

// "Present: A1 on 1-2, B2 on 1-3": what is plugged in instead of the headset waited for.
void UpgradeFace::TellPresent(const std::vector<Headset>& present) {
    std::string names;
    QJsonArray headsets;
    for (const Headset& headset : present) {
        names += (names.empty() ? "" : ", ") + headset.Name();
        headsets.append(QJsonObject{{"serial", QString::fromStdString(headset.serial)},
                                    {"port", QString::fromStdString(headset.port)},
                                    {"product", QString::fromStdString(headset.product)},
                                    {"version", QString::fromStdString(headset.VersionText())}});
    }
    out_.Line(present.empty() ? "Present: no headset " + id_.Text()
                              : "Present: " + names + " (not the one waited for)");
    out_.Event("present", {{"headsets", headsets}});
}

void UpgradeFace::WaitTimedOut() {
    if (stage_ != Stage::Waiting || startPending_) return;
    auto headsets = ListHeadsets(id_);
    if (headsets)
        std::erase_if(*headsets, [this](const Headset& h) { return !h.Fits(options_.serial, options_.port); });
    const std::string waited = std::to_string(options_.waitSeconds) + " s";
    if (!headsets || headsets->empty()) {
        const std::string none = "no" + LookedFor().substr(3) + " connected within " + waited;
        Fail(OutcomeOf(OutcomeKind::NoHeadset, none), none + ": plug it in, or wait longer with --wait");
    } else if (!headsets->front().Accessible()) {
        const std::string reason = headsets->front().Reason();
        Fail(OutcomeOf(OutcomeKind::NoAccess, reason), NoAccessMessage(reason));
    } else {
        const std::string present = LookedFor() + " is present but did not connect within " + waited;
        Fail(OutcomeOf(OutcomeKind::NoHeadset, present),
             present + " (\"" + statusText_ + "\"): unplug it, plug it in again and retry");
    }
}

void UpgradeFace::End(int status) {
    status_ = status;
    stage_ = Stage::Done;
    // A start once connected that has not begun is not made.
    if (session_) session_->RequestEnd();
    waitTimer_.stop();
    progressTimer_.stop();
    QCoreApplication::exit(status);
}
