#include "WorkerRun.h"

#include <sys/wait.h>

#include <utility>

#include "FirmwareFile.h"
#include "HistoryDatabase.h"
#include "SealedCopy.h"
#include "UpgradeRuns.h"

namespace {

// How long a worker that told its verdict is given to end by itself.
constexpr int kWorkerEndGraceMs = 2000;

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

std::variant<std::unique_ptr<WorkerRun>, std::string> WorkerRun::Start(const Headset& headset,
                                                                       const std::wstring& programFolder,
                                                                       const Arguments& arguments, EventLoop& loop,
                                                                       EventSink sink, Ended ended) {
    // The image the worker checks and sends is this copy, made now: what
    // is written into its file later reaches no headset of this run.
    FileDescriptor image;
    FirmwareImage file = OpenFirmwareImage(ImageFilePath(programFolder, headset));
    if (file.check.state == FirmwareCheck::State::Usable) {
        auto sealed = SealedCopy(file.file.Get(), file.check.size);
        if (auto* copy = std::get_if<FileDescriptor>(&sealed)) image = std::move(*copy);
    }
    std::unique_ptr<WorkerRun> run(new WorkerRun(loop, headset.port, std::move(sink), std::move(ended)));
    // Without a copy the worker looks at the file and tells what is wrong with it.
    auto started = WorkerProcess::Start(
        arguments(headset, image.Valid()), image.Valid() ? image.Get() : -1, loop,
        [at = run.get()](const WorkerReport& report) { at->OnLine(report); },
        [at = run.get()](int waitStatus) { at->OnEnded(waitStatus); });
    if (auto* problem = std::get_if<std::string>(&started)) return *problem;
    run->worker_ = std::move(std::get<std::unique_ptr<WorkerProcess>>(started));
    return run;
}

WorkerRun::WorkerRun(EventLoop& loop, std::string port, EventSink sink, Ended ended)
    : loop_(loop), port_(std::move(port)), sink_(std::move(sink)), ended_(std::move(ended)) {}

WorkerRun::~WorkerRun() {
    if (graceTimer_) loop_.Cancel(graceTimer_);
    if (worker_ && released_) worker_->Terminate();
}

void WorkerRun::Arrived(const std::string& port) {
    if (Hears(port)) worker_->Tell(WorkerNotice::Arrived);
}

void WorkerRun::Removed(const std::string& port) {
    if (Hears(port)) worker_->Tell(WorkerNotice::Removed);
}

void WorkerRun::Stop() {
    stopAsked_ = true;
    if (!Busy() && !released_) worker_->Tell(WorkerNotice::Stop);
}

void WorkerRun::Release() {
    released_ = true;
    // A worker that died has let its headset go already.
    if (over_) return ended_(Ending(End::Released));
    worker_->Tell(WorkerNotice::Stop);
    if (graceTimer_) return;
    graceTimer_ = loop_.After(kWorkerEndGraceMs, [this] {
        graceTimer_ = 0;
        worker_->Terminate();
    });
}

void WorkerRun::OnLine(const WorkerReport& report) {
    if (report.begun) {
        begun_ = report.begun;
        return;
    }
    switch (report.event.kind) {
        case SessionEvent::Kind::UpgradeStarted:
            downloading_ = true;
            break;
        case SessionEvent::Kind::Finished:
            downloading_ = false;
            restartWatched_ = report.restartWatched && report.event.outcome.Succeeded();
            break;
        case SessionEvent::Kind::Verdict:
            downloading_ = restartWatched_ = false;
            break;
        default:
            break;
    }
    sink_(report.event);
}

void WorkerRun::OnEnded(int waitStatus) {
    over_ = true;
    if (graceTimer_) loop_.Cancel(std::exchange(graceTimer_, 0));
    if (released_) return ended_(Ending(End::Released));
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kWorkerUnseen) return ended_(Ending(End::Unseen));
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 && stopAsked_) return ended_(Ending(End::Stopped));
    Ending died(End::Died, WorkerEndText(waitStatus));
    if (begun_) died.historyProblem = FinishBegunRun(*begun_, died.cause);
    ended_(died);
}
