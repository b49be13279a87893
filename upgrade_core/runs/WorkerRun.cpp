/*
 * Runs a headset's session in a child process and turns what the child writes, its exit and its
 * silence into session events and an ending for the owner. Start hands the process the image copy
 * and the settings; from then on OnLine updates the flags for the download and the restart check
 * before it passes an event to the sink. Those flags decide what Busy answers, which silence limit
 * applies and how Stop reaches the worker. OnEnded picks the ending when the process is gone, with
 * refused_ holding the reason when this side killed it.
 */
#include "WorkerRun.h"

#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "MurtelaHID_limits.h"

#include "FirmwareFile.h"
#include "HistoryDatabase.h"
#include "SealedCopy.h"
#include "UpgradeRuns.h"

namespace {

// The begun run of a worker that died, finished as interrupted; a history
// that cannot be written is told.
std::string FinishBegunRun(const HistoryRecord& begun, const std::string& cause) {
    HistoryRecord record = begun;
    record.outcome = kInterruptedOutcome;
    record.libraryMessage = cause;
    record.progress.reset();
    record.process.clear();
    return RecordHistory(record).value_or(std::string());
}

}  // namespace

std::chrono::milliseconds WorkerSilenceLimit(bool restartWatched, std::chrono::milliseconds verifyTimeout) {
    const std::chrono::milliseconds margin(kWorkerSilenceMarginMs);
    // With a verify time-out of 60000 ms the limit is 65000 ms while the restart is watched;
    // otherwise the time-out plays no part.
    return (restartWatched ? verifyTimeout : std::chrono::milliseconds(MURTELA_STALL_LIMIT_MS)) + margin;
}

std::variant<std::unique_ptr<WorkerRun>, std::string> WorkerRun::Start(WorkerSettings settings,
                                                                       const std::wstring& programFolder,
                                                                       const Arguments& arguments, EventLoop& loop,
                                                                       EventSink sink, Ended ended) {
    Headset headset;
    headset.serial = settings.serial;
    headset.port = settings.port;
    // The image the worker checks and sends is this copy, made now: what
    // is written into its file later reaches no headset of this run.
    FileDescriptor image;
    FirmwareImage file = OpenFirmwareImage(ImageFilePath(programFolder, headset));
    if (file.check.state == FirmwareCheck::State::Usable) {
        auto sealed = SealedCopy(file.file.Get(), file.check.size);
        if (auto* copy = std::get_if<FileDescriptor>(&sealed)) image = std::move(*copy);
    }
    // Without a copy the worker looks at the file and tells what is wrong with it.
    settings.imageGiven = image.Valid();
    // The settings go in one line, which a pipe takes whole.
    if (SettingsLine(settings).size() > kWorkerLineLimit) return std::string("its settings are too long for a worker");
    // The run exists before its process because both callbacks keep its plain pointer, which stays
    // good when the unique_ptr is moved out to the caller.
    std::unique_ptr<WorkerRun> run(new WorkerRun(loop, settings, std::move(sink), std::move(ended)));
    auto started = WorkerProcess::Start(
        arguments(settings.port), image.Valid() ? image.Get() : -1, loop,
        [at = run.get()](const WorkerReport& report) { at->OnLine(report); },
        [at = run.get()](int waitStatus) { at->OnEnded(waitStatus); });
    // The run is destroyed here with worker_ still null, which is why the destructor tests it.
    if (auto* problem = std::get_if<std::string>(&started)) return *problem;
    run->worker_ = std::move(std::get<std::unique_ptr<WorkerProcess>>(started));
    run->worker_->Give(settings);
    // Both times start at now: left at the clock's epoch, the first check could count a very long
    // silence and kill a healthy worker.
    run->lastHeard_ = run->lastLook_ = loop.Now();
    run->WatchSilence();
    return run;
}

WorkerRun::WorkerRun(EventLoop& loop, const WorkerSettings& settings, EventSink sink, Ended ended)
    : loop_(loop),
      port_(settings.port),
      identity_(settings.identity),
      verifyTimeout_(settings.options.verifyTimeout),
      sink_(std::move(sink)),
      ended_(std::move(ended)) {}

WorkerRun::~WorkerRun() {
    // The functions of both timers hold this, so neither may outlive the run.
    if (graceTimer_) loop_.Cancel(graceTimer_);
    if (silenceTimer_) loop_.Cancel(silenceTimer_);
    if (worker_ && released_) worker_->Terminate();
}

void WorkerRun::Arrived(const std::string& port) {
    if (Hears(port, true)) worker_->Tell(WorkerNotice::Arrived);
}

void WorkerRun::Removed(const std::string& port) {
    if (Hears(port, false)) worker_->Tell(WorkerNotice::Removed);
}

void WorkerRun::Stop(int signal) {
    // OnEnded reads this to tell a requested exit with status 0 from an unexpected one. A busy
    // worker gets the signal alone, without the Stop notice.
    stopAsked_ = true;
    if (released_) return;
    if (!Busy()) worker_->Tell(WorkerNotice::Stop);
    worker_->Signal(signal);
}

void WorkerRun::WatchSilence() {
    // The timer fires once, so a check that finds the worker within its limit arms the next one;
    // the other returns end the watch.
    silenceTimer_ = loop_.After(kWorkerAlivePeriodMs, [this] {
        silenceTimer_ = 0;
        // What it wrote while the station was busy is read first; a time
        // the station itself was held up (its check came late) is no
        // silence of the worker's.
        worker_->ReadPending();
        if (over_ || refused_) return;
        const auto now = loop_.Now();
        if (now - lastLook_ > std::chrono::milliseconds(2 * kWorkerAlivePeriodMs))
            lastHeard_ = std::max(lastHeard_, lastLook_);
        lastLook_ = now;
        const auto silent = now - lastHeard_;
        if (silent <= WorkerSilenceLimit(restartWatched_, verifyTimeout_)) return WatchSilence();
        // Set before the kill, so that OnEnded reports the silence and not the exit that the kill
        // causes.
        refused_ = OutcomeOf(OutcomeKind::WorkerSilent, SilentWhere());
        worker_->Kill();
    });
}

std::string WorkerRun::SilentWhere() const {
    if (restartWatched_) return "in its restart check";
    // highest_ is -1 until a progress line comes, which is told as "after 0 %"; percentages of 40
    // and then 35 give "after 40 %".
    if (downloading_) return "after " + std::to_string(std::max(highest_, 0)) + " %";
    return "before its download";
}

void WorkerRun::Release() {
    released_ = true;
    // A worker that died has let its headset go already.
    if (over_) return ended_(Ending(End::Released));
    // OnEnded reports the release once the process ends. A second Release repeats the notice but
    // keeps the first timer, so the grace is not prolonged.
    worker_->Tell(WorkerNotice::Stop);
    if (graceTimer_) return;
    graceTimer_ = loop_.After(kWorkerEndGraceMs, [this] {
        graceTimer_ = 0;
        worker_->Terminate();
    });
}

void WorkerRun::OnLine(const WorkerReport& report) {
    lastHeard_ = loop_.Now();
    if (!helloHeard_) {
        // Its first line says which lines it speaks: another version's
        // events are not taken for this station's.
        helloHeard_ = true;
        if (report.kind != WorkerReport::Kind::Hello || report.protocol != kWorkerProtocol) {
            refused_ = OutcomeOf(OutcomeKind::CannotRun, report.kind == WorkerReport::Kind::Hello
                                                             ? "its worker speaks protocol " +
                                                                   std::to_string(report.protocol) + ", this station " +
                                                                   std::to_string(kWorkerProtocol)
                                                             : "its worker did not say which protocol it speaks");
            worker_->Kill();
            return;
        }
    }
    switch (report.kind) {
        case WorkerReport::Kind::Hello:
        case WorkerReport::Kind::Alive:
            return;
        case WorkerReport::Kind::Begun:
            begun_ = report.begun;
            return;
        case WorkerReport::Kind::Refused:
            // Its reason is its headset's cause.
            refused_ = OutcomeOf(OutcomeKind::CannotRun, "its worker refused its settings: " + report.problem);
            worker_->Kill();
            return;
        case WorkerReport::Kind::Event:
            break;
    }
    switch (report.event.kind) {
        case SessionEvent::Kind::UpgradeStarted:
            downloading_ = true;
            break;
        case SessionEvent::Kind::Progress:
            highest_ = std::max(highest_, report.event.percent);
            break;
        case SessionEvent::Kind::Finished:
            downloading_ = false;
            // After a failed download Busy turns false even if the worker says it watches a
            // restart. After a success with a watch Busy stays true until the verdict, and the
            // silence limit follows the verify time-out.
            restartWatched_ = report.restartWatched && report.event.outcome.Succeeded();
            break;
        case SessionEvent::Kind::Verdict:
            downloading_ = restartWatched_ = false;
            break;
        default:
            break;
    }
    // The flags change first, so a sink that asks Busy or RestartWatched sees the state after the
    // event.
    sink_(report.event);
}

void WorkerRun::OnEnded(int waitStatus) {
    over_ = true;
    if (graceTimer_) loop_.Cancel(std::exchange(graceTimer_, 0));
    if (silenceTimer_) loop_.Cancel(std::exchange(silenceTimer_, 0));
    // The order matters: a release outranks a refusal, and a refusal outranks the exit status,
    // since the status of a worker killed here does not tell why. Status 0 without a requested
    // stop falls through to Died.
    if (released_) return ended_(Ending(End::Released));
    if (!refused_) {
        if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kWorkerUnseen) return ended_(Ending(End::Unseen));
        if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 && stopAsked_) return ended_(Ending(End::Stopped));
    }
    Ending died(End::Died, refused_.value_or(OutcomeOf(OutcomeKind::WorkerDied, WorkerEndText(waitStatus))));
    if (begun_) died.historyProblem = FinishBegunRun(*begun_, OutcomeCause(died.verdict));
    ended_(died);
}
