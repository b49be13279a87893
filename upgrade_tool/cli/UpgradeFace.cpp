#include "UpgradeFace.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <algorithm>
#include <utility>

#include "CliText.h"
#include "ImageJson.h"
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

// The command's own error line for a verdict decided around the session.
std::string DecidedErrorLine(const SingleUpgrade::Event& event) {
    using Reason = SingleUpgrade::Reason;
    const std::string& detail = event.verdict.detail;
    switch (event.reason) {
        case Reason::NoticesUnfollowed:
            return "Registration failed !";
        case Reason::ListingFailed:
            return "Get device info rrror !";
        case Reason::AccessDenied:
            return NoAccessMessage(detail);
        case Reason::SeveralFit:
            return detail + ": choose one with --serial or --port, or upgrade them all, one after another, with --all";
        case Reason::NoneWithinWait:
            return detail + ": plug it in, or wait longer with --wait";
        case Reason::NotConnectedWithinWait:
            // As the window's status line would say it.
            return detail + " (\"" + (event.connectFailed ? "Connected Failed" : "Not connected") +
                   "\"): unplug it, plug it in again and retry";
        case Reason::StoppedWaiting:
            return detail + "; no upgrade was started";
        case Reason::StoppedRestarting:
            return detail + "; its upgrade had succeeded";
    }
    return detail;
}

}  // namespace

UpgradeFace::UpgradeFace(const CliOptions& options, DeviceId id, CliOutput& out)
    : options_(options),
      id_(id),
      out_(out),
      upgrade_(loop_,
               SingleUpgrade::Settings{
                   SingleUpgradeSettings(UnattendedOptionsOf(options, id, nullptr), options.serial, options.port),
                   options.waitSeconds},
               [this](const SingleUpgrade::Event& event) { OnRunEvent(event); }) {
    QObject::connect(&progressTimer_, &QTimer::timeout, [this] { ShowProgress(); });
}

int UpgradeFace::Run(DeviceLibrary& library, ConsoleCapture* console) {
    // Notices first, as the window does, so that no arrival after the scan is missed.
    const auto onNotice = [this](const platform::DeviceNotice& notice) {
        notice.arrived ? upgrade_.Arrived() : upgrade_.Removed();
    };
    const auto monitor = platform::DeviceMonitor::Start(platform::DeviceClass::kUsbDevice, onNotice);
    platform::WatchTerminationSignals([this](int signal) { upgrade_.Stop(signal); });
    upgrade_.Start(library, console, monitor != nullptr);
    if (!done_) QCoreApplication::exec();
    platform::WatchTerminationSignals({});
    library.ReleaseDev();
    return status_;
}

void UpgradeFace::OnRunEvent(const SingleUpgrade::Event& event) {
    if (done_) return;
    switch (event.kind) {
        case SingleUpgrade::Event::Kind::Session:
            return OnSessionEvent(event.session);
        case SingleUpgrade::Event::Kind::Waiting:
            out_.Line("Waiting up to " + std::to_string(event.waitSeconds) + " s for " + event.lookedFor + " ...");
            return;
        case SingleUpgrade::Event::Kind::Decided:
            return OnDecided(event);
        case SingleUpgrade::Event::Kind::StillRunning:
            out_.Notice(StillRunningText(event.signal));
            return;
    }
}

void UpgradeFace::OnSessionEvent(const SessionEvent& event) {
    switch (event.kind) {
        case SessionEvent::Kind::Connected:
            OnConnected(event);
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
        case SessionEvent::Kind::Present:
            TellPresent(event.present);
            break;
        case SessionEvent::Kind::HeadsetShown:
            if (event.interrupted) out_.Notice(InterruptedRunText(*event.interrupted) + ": upgrading it again");
            break;
        // Decided upon by the run, or nothing to render.
        case SessionEvent::Kind::AccessDenied:
        case SessionEvent::Kind::ListingFailed:
        case SessionEvent::Kind::SeveralFit:
        case SessionEvent::Kind::Removed:
        case SessionEvent::Kind::ConnectHeld:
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

// The Connect that starts the upgrade, from the loop.
void UpgradeFace::OnConnected(const SessionEvent& event) {
    TellConnected(out_, event.headset);
    TellImage();
}

// From here on the upgrade request may be on its way: no signal stops it.
void UpgradeFace::OnStarted() {
    started_ = true;
    upgradeClock_.start();
    out_.NewProgress();
    out_.Progress(0, 0);
    progressTimer_.start(kProgressRedrawMs);
}

// Dividing by 1000.0 keeps the fraction: 1500 ms is shown from 1.5 s, not 1.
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
    if (ok && upgrade_.RestartWatched()) {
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
    if (!started_ && verdict.kind == OutcomeKind::UpToDate) TellImage();
    VerdictView view;
    view.headset = headset;
    view.downloaded = started_;
    view.successSaid = view.downloaded;
    Conclude(verdict, view);
}

void UpgradeFace::OnDecided(const SingleUpgrade::Event& event) {
    VerdictView view;
    view.headset = event.headset;
    view.errorLine = DecidedErrorLine(event);
    view.signal = event.signal;
    Conclude(event.verdict, view);
}

void UpgradeFace::Conclude(const Outcome& verdict, const VerdictView& view) {
    if (done_) return;
    verdict_ = verdict.kind;
    End(TellVerdict(out_, verdict, view));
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

void UpgradeFace::End(int status) {
    status_ = status;
    done_ = true;
    progressTimer_.stop();
    QCoreApplication::exit(status);
}
