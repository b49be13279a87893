#include "UpgradeSession.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "ConsoleCapture.h"
#include "FirmwareFile.h"
#include "HistoryDatabase.h"
#include "UpgradeRuns.h"

namespace {

SessionEvent EventOf(SessionEvent::Kind kind) {
    SessionEvent event;
    event.kind = kind;
    return event;
}

}  // namespace

Outcome UpgradeSession::ImageVerdict(const ImageFacts& facts) {
    Outcome verdict;
    switch (facts.decision) {
        case ImageFacts::Decision::UpToDate:
            verdict.kind = OutcomeKind::UpToDate;
            break;
        case ImageFacts::Decision::Older:
            verdict.kind = OutcomeKind::ImageOlder;
            break;
        case ImageFacts::Decision::Refused:
            verdict.kind = OutcomeKind::ImageRefused;
            break;
        case ImageFacts::Decision::Unusable:
            verdict.kind = OutcomeKind::FirmwareUnusable;
            break;
        case ImageFacts::Decision::Send:
        case ImageFacts::Decision::Missing:
            verdict.kind = OutcomeKind::FirmwareMissing;
            verdict.detail = facts.fileName;
            return verdict;
    }
    verdict.detail = facts.problem;
    return verdict;
}

UpgradeSession::Settings UpgradeSession::Unattended(DeviceId id, std::wstring programFolder, ImagePolicy policy,
                                                    std::chrono::milliseconds verifyTimeout, std::int32_t index,
                                                    std::string program) {
    Settings settings;
    settings.id = id;
    settings.programFolder = std::move(programFolder);
    settings.imagePolicy = std::move(policy);
    settings.verifyTimeout = verifyTimeout;
    settings.connectAfterRestart = false;
    settings.checkImageFirst = true;
    settings.waitWhileBusy = false;
    settings.startIndex = index;
    settings.program = std::move(program);
    return settings;
}

UpgradeSession::UpgradeSession(DeviceLibrary& library, EventLoop& loop, Settings settings, EventSink sink)
    : library_(library),
      loop_(loop),
      settings_(std::move(settings)),
      sink_(std::move(sink)),
      recorder_(
          settings_.program, settings_.lot,
          settings_.record ? settings_.record : [](const HistoryRecord& record) { return RecordHistory(record); }) {
    if (!settings_.list) settings_.list = [](DeviceId id) { return ListHeadsets(id); };
    if (!settings_.interruptedRun && !settings_.program.empty()) settings_.interruptedRun = InterruptedLastUpgrade;
}

UpgradeSession::~UpgradeSession() {
    *alive_ = false;
    CancelTimer(phaseTimer_);
    if (worker_.joinable()) worker_.join();
    // A program ending during the restart check records the download's
    // success, its restart unchecked.
    if (restart_) recorder_.Close(downloaded_, std::nullopt, loop_.Now());
}

void UpgradeSession::Emit(SessionEvent event) {
    // The machine may sleep again once the upgrade has its verdict.
    if (event.kind == SessionEvent::Kind::Verdict) sleepBlock_.Release();
    if (sink_) sink_(event);
}

void UpgradeSession::CancelTimer(EventLoop::TimerId& id) {
    if (id) loop_.Cancel(id);
    id = 0;
}

void UpgradeSession::Enter(Phase next) {
    // The phase left takes its timer with it.
    CancelTimer(phaseTimer_);
    const Phase was = std::exchange(phase_, next);
    switch (next) {
        case Phase::Scanning:
            rescanTicksLeft_ = kRescanTicks;
            Arm(kRescanPeriodMs, [this] { OnRescanTick(); });
            break;
        case Phase::ConnectHeld:
            Arm(kHeldConnectPeriodMs, [this] { Connect(); });
            if (was != Phase::ConnectHeld) Emit(EventOf(SessionEvent::Kind::ConnectHeld));  // once per wait
            break;
        case Phase::Downloading:
            Arm(kProgressPollMs, [this] { PollProgress(); });
            break;
        case Phase::Idle:
        case Phase::Settling:  // its wait is the arrival's to say
        case Phase::Connected:
            break;
    }
}

void UpgradeSession::Arm(int ms, std::function<void()> then) {
    phaseTimer_ = loop_.After(ms, [this, then = std::move(then)] {
        phaseTimer_ = 0;
        then();
    });
}

void UpgradeSession::EndScanning() {
    if (phase_ == Phase::Scanning || phase_ == Phase::Settling) Enter(Phase::Idle);
}

void UpgradeSession::Scan() {
    scanOpened_ = false;
    denied_.clear();
    // Nothing is connected once the program is to end.
    if (!settings_.id || endRequested_) return;
    const auto headsets = settings_.list(*settings_.id);
    if (!headsets) {
        Emit(EventOf(SessionEvent::Kind::ListingFailed));
        return;
    }
    // The listing after an arrival tells whether the upgraded headset is back.
    if (restart_) restart_->Listed(*headsets);
    if (returnPlugIn_) {
        // Nothing connects to it on this plug-in, not even the re-scan.
        EndScanning();
        return;
    }
    // A session that checks its image before Connect opens no new upgrade
    // record, and writes nothing, until the last one has its verdict; the
    // re-scan goes on for the return.
    if (restart_ && settings_.checkImageFirst) return;
    TellPresent(*headsets);
    if (settings_.refuseSeveral) {
        SessionEvent several = EventOf(SessionEvent::Kind::SeveralFit);
        std::copy_if(headsets->begin(), headsets->end(), std::back_inserter(several.fitting),
                     [this](const Headset& headset) { return Chosen(headset); });
        if (several.fitting.size() > 1) {
            EndScanning();
            Emit(std::move(several));
            return;
        }
    }
    for (const Headset& headset : *headsets) {
        if (!Chosen(headset)) continue;
        if (headset.Accessible()) {
            shown_ = headset;
            scanOpened_ = true;
            SessionEvent shownEvent = EventOf(SessionEvent::Kind::HeadsetShown);
            shownEvent.headset = headset;
            shownEvent.headsetsPresent = static_cast<int>(headsets->size());
            if (!std::exchange(interruptedLooked_, true) && settings_.interruptedRun)
                shownEvent.interrupted = settings_.interruptedRun(headset);
            Emit(std::move(shownEvent));
            // Nothing is written to a headset whose image is not sent.
            if (settings_.checkImageFirst && !plan_ && !CheckImage()) {
                EndScanning();
                TellVerdict(ImageVerdict(image_), shown_);
                return;
            }
            Connect();
            break;  // only the first headset that opens
        }
        // A lack of rights is kept, to tell the user why nothing connects.
        for (const Headset::NodeProblem& problem : headset.problems)
            if (problem.error == EACCES || problem.error == EPERM) denied_.push_back(problem);
    }
    if (!RescanRunning()) TellAccessDenied();
}

bool UpgradeSession::Chosen(const Headset& headset) const { return headset.Fits(settings_.serial, settings_.port); }

void UpgradeSession::TellPresent(const std::vector<Headset>& headsets) {
    if (!settings_.tellPresent || UpgradeRunning() || upgraded_) return;
    if (std::any_of(headsets.begin(), headsets.end(), [this](const Headset& headset) { return Chosen(headset); }))
        return;
    std::vector<std::string> names;
    for (const Headset& headset : headsets) names.push_back(headset.Name());
    std::sort(names.begin(), names.end());
    if (toldPresent_ == names) return;
    toldPresent_ = std::move(names);
    SessionEvent event = EventOf(SessionEvent::Kind::Present);
    event.present = headsets;
    Emit(std::move(event));
}

void UpgradeSession::TellAccessDenied() {
    if (scanOpened_ || denied_.empty()) return;
    SessionEvent event = EventOf(SessionEvent::Kind::AccessDenied);
    event.denied = denied_;
    event.firstThisPlugIn = !accessTipShown_;
    Emit(std::move(event));
    accessTipShown_ = true;
}

void UpgradeSession::Arrived() {
    lastArrival_ = loop_.Now();
    if (restart_) restart_->Arrived();
    // The library takes no call during a download: the scan runs once the
    // download has ended.
    if (phase_ == Phase::Downloading) {
        arrivalHeld_ = true;
        return;
    }
    // The upgraded headset back from its restart is judged by what its
    // arrival shows, even when it is pulled out again before the scan.
    if (restart_ && settings_.id) {
        if (const auto headsets = settings_.list(*settings_.id)) restart_->Listed(*headsets);
    }
    if (returnPlugIn_) return;  // nothing connects to it on this plug-in
    ScanAfterSettling();
}

void UpgradeSession::ScanAfterSettling() {
    // Several notices of one plug-in make one scan, kArrivalSettleMs after the last.
    Enter(Phase::Settling);
    const auto settled = lastArrival_ + std::chrono::milliseconds(kArrivalSettleMs);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(settled - loop_.Now()).count();
    if (wait <= 0) return ScanSettled();
    Arm(static_cast<int>(wait), [this] { ScanSettled(); });
}

void UpgradeSession::ScanSettled() {
    // The re-scan runs unless this scan connects (or holds its Connect);
    // meanwhile a scan that cannot open the headset says nothing yet.
    Enter(Phase::Scanning);
    Scan();
}

void UpgradeSession::Removed() {
    // The plug-in is over: its pending scan, its re-scan and a held Connect
    // end, and the next one may tell about missing rights again. A download
    // runs on to its end, which tells what the removal did to it.
    if (phase_ == Phase::Downloading)
        facts_.removedDuring = true;
    else
        Enter(Phase::Idle);
    accessTipShown_ = false;
    interruptedLooked_ = false;
    returnPlugIn_ = false;
    connectState_ = -1;
    shown_.reset();
    plan_.reset();
    // Another headset may have gone: the listing tells the watch.
    if (restart_ && !restart_->Left() && settings_.id) restart_->Removed(settings_.list(*settings_.id));
    Emit(EventOf(SessionEvent::Kind::Removed));
    if (settings_.tellPresent && !upgraded_ && settings_.id)
        if (const auto headsets = settings_.list(*settings_.id)) TellPresent(*headsets);
}

void UpgradeSession::OnRescanTick() {
    // The last tick's scan tells the user what it could not open.
    --rescanTicksLeft_;
    Scan();
    // The scan may have connected, or held its Connect: that phase goes on.
    if (phase_ != Phase::Scanning) return;
    if (RescanRunning())
        Arm(kRescanPeriodMs, [this] { OnRescanTick(); });
    else
        Enter(Phase::Idle);
}

void UpgradeSession::Connect() {
    // The arrival that brought us here is replayed when the download ends.
    if (phase_ == Phase::Downloading) {
        arrivalHeld_ = true;
        return;
    }
    if (!settings_.id) return;
    // The session start must not land in another process's download: the
    // headset's lock is held while it is written. A lock that cannot be
    // taken at all refuses the headset (a later Connect tries again).
    const UpgradeLock lock = UpgradeLock::TryTakeFor(shown_, shown_ ? std::nullopt : settings_.list(*settings_.id));
    if (lock.busy()) {
        HoldConnect();
        return;
    }
    if (lock.refused()) {
        // Told once, as the verdict: nothing more is tried on this plug-in.
        Enter(Phase::Idle);
        TellVerdict(lock.Refusal(), shown_);
        return;
    }
    // A held Connect that now fails scans again, as any scan that does not connect.
    if (phase_ == Phase::ConnectHeld) Enter(Phase::Scanning);
    SessionEvent event = EventOf(SessionEvent::Kind::Connected);
    // The session goes to the headset the scan showed, by its port, and to
    // no other one plugged in beside it.
    if (shown_ && library_.SelectDev(std::string(), shown_->port) != 1) {
        connectState_ = -2;
        event.connectResult = connectState_;
        event.libraryMessage = library_.StatusText();
        event.headset = *shown_;
        Emit(std::move(event));
        return;
    }
    connectState_ = library_.IniDev(*settings_.id, event.reportIds.data(), &event.reportIdCount);
    event.connectResult = connectState_;
    // The first Connect that succeeds ends the re-scan, a held one too:
    // one session start per plug-in.
    if (connectState_ == 1) Enter(Phase::Connected);
    event.libraryMessage = library_.StatusText();
    if (shown_) event.headset = *shown_;
    Emit(std::move(event));
    if (connectState_ == 1 && settings_.startIndex && !startTaken_) {
        // From the loop, once this Connect and its event are over.
        startTaken_ = true;
        loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) StartOnceConnected();
        });
    }
}

void UpgradeSession::StartOnceConnected() {
    if (endRequested_ || !shown_) return;
    StartUpgrade(*settings_.startIndex);
}

UpgradeSession::Start UpgradeSession::TellVerdict(const Outcome& verdict, const std::optional<Headset>& headset,
                                                  std::optional<std::uint16_t> versionAfter) {
    // The history first: a face that ends at the verdict still tells a
    // record it could not write.
    if (auto problem = recorder_.Close(verdict, versionAfter, loop_.Now())) {
        SessionEvent failed = EventOf(SessionEvent::Kind::HistoryFailed);
        failed.problem = *problem;
        Emit(std::move(failed));
    }
    SessionEvent event = EventOf(SessionEvent::Kind::Verdict);
    if (headset) event.headset = *headset;
    event.outcome = verdict;
    Emit(std::move(event));
    return Start{verdict};
}

void UpgradeSession::HoldConnect() {
    if (phase_ != Phase::ConnectHeld) heldSince_ = loop_.Now();
    // Another program writing its session start holds the lock for a
    // moment (a window connecting to the headset back from its restart):
    // only a lock still held after kBusyGraceMs is another's upgrade.
    if (!settings_.waitWhileBusy && loop_.Now() - heldSince_ >= std::chrono::milliseconds(kBusyGraceMs)) {
        // Told once, as the verdict: nothing more is tried on this plug-in.
        Enter(Phase::Idle);
        Refuse(OutcomeKind::LockBusy);
        return;
    }
    Enter(Phase::ConnectHeld);
}

UpgradeSession::Start UpgradeSession::Refuse(OutcomeKind kind, std::string detail) {
    Outcome verdict;
    verdict.kind = kind;
    verdict.detail = std::move(detail);
    return TellVerdict(verdict, shown_);
}

UpgradeSession::Start UpgradeSession::StartUpgrade(std::int32_t index) {
    // Not this upgrade's end: the one running tells its own.
    if (phase_ == Phase::Downloading) {
        Outcome running;
        running.kind = OutcomeKind::NotStarted;
        running.detail = "an upgrade is running already";
        return Start{running};
    }
    // An upgrade has not ended until its restart is checked: a second image
    // streamed into a headset that is restarting would land in its boot, and
    // the first upgrade's record would lose its verdict.
    if (restart_) {
        Outcome restarting;
        restarting.kind = OutcomeKind::NotStarted;
        restarting.detail = "the last upgrade's restart is being checked";
        return Start{restarting};
    }
    if (connectState_ == -1) return Refuse(OutcomeKind::NotConnected);
    // The image checked before Connect is sent; any other start checks it now.
    if (!plan_ || plan_->path != ImageFilePath(settings_.programFolder, shown_.value_or(Headset{}))) CheckImage();
    sending_ = std::exchange(plan_, std::nullopt);
    if (!sending_->facts.Sendable()) {
        const Outcome verdict = ImageVerdict(sending_->facts);
        sending_.reset();
        return TellVerdict(verdict, shown_);
    }
    // One upgrade at a time per headset: another process streaming an
    // image into the same headset would corrupt its flash.
    upgradeLock_ =
        UpgradeLock::TryTakeFor(shown_, shown_ || !settings_.id ? std::nullopt : settings_.list(*settings_.id));
    if (upgradeLock_.refused()) {
        const Outcome refusal = upgradeLock_.Refusal();
        upgradeLock_.Release();
        // A session that starts by itself and waits while busy (the
        // station's) tries its start again, as its Connect does: another
        // program's download of the headset ends. One that does not wait
        // tries for kBusyGraceMs, past another's session start.
        if (refusal.kind == OutcomeKind::LockBusy && settings_.startIndex && phase_ == Phase::Connected &&
            !startBusySince_)
            startBusySince_ = loop_.Now();
        if (refusal.kind == OutcomeKind::LockBusy && settings_.startIndex && phase_ == Phase::Connected &&
            (settings_.waitWhileBusy || loop_.Now() - *startBusySince_ < std::chrono::milliseconds(kBusyGraceMs))) {
            plan_ = std::exchange(sending_, std::nullopt);
            Arm(kHeldConnectPeriodMs, [this] { StartOnceConnected(); });
            return Start{};
        }
        sending_.reset();
        return Refuse(refusal.kind, refusal.detail);
    }

    upgraded_ = shown_;
    facts_ = DownloadFacts{};
    facts_.imageSize = sending_->facts.size;
    if (settings_.console) consoleMark_ = settings_.console->Mark();
    // A scan on its way runs once the download has ended.
    if (phase_ == Phase::Settling || phase_ == Phase::Scanning) arrivalHeld_ = true;
    Enter(Phase::Downloading);
    try {
        // The library opens the very file that was checked, by its
        // descriptor, whatever has meanwhile been put in its place.
        worker_ =
            std::thread([this, alive = std::weak_ptr<bool>(alive_), path = sending_->image.file.ProcPath(), index] {
                const std::int32_t result = library_.DownFW(path.c_str(), index);
                loop_.Post([this, alive, result] {
                    if (alive.lock()) OnDownloadEnded(result);
                });
            });
    } catch (const std::system_error&) {
        Enter(Phase::Idle);
        upgradeLock_.Release();
        sending_.reset();
        return Refuse(OutcomeKind::NotStarted, "no thread for the download could be started");
    }
    sleepBlock_.Take();
    Emit(EventOf(SessionEvent::Kind::UpgradeStarted));
    return Start{};
}

void UpgradeSession::PollProgress() {
    const int percent = ProgressPercent(library_.StatusText());
    if (percent > facts_.lastPercent) {
        facts_.lastPercent = percent;
        // Recorded before it is told: a progress anyone has seen is in the
        // history, also when the process is killed the moment after.
        if (auto problem = recorder_.Progressed(percent); problem && !begunFailTold_) {
            begunFailTold_ = true;
            SessionEvent failed = EventOf(SessionEvent::Kind::HistoryFailed);
            failed.problem = *problem;
            Emit(std::move(failed));
        }
        SessionEvent event = EventOf(SessionEvent::Kind::Progress);
        event.percent = percent;
        Emit(std::move(event));
    }
    if (phase_ == Phase::Downloading) Arm(kProgressPollMs, [this] { PollProgress(); });
}

void UpgradeSession::OnDownloadEnded(std::int32_t result) {
    // The worker has posted this as its last act: the join is short.
    if (worker_.joinable()) worker_.join();
    facts_.result = result;
    facts_.channelText = library_.StatusText();
    if (settings_.console) facts_.console = settings_.console->TextSince(consoleMark_);
    Enter(Phase::Idle);
    upgradeLock_.Release();
    const std::optional<std::uint16_t> expected = sending_ ? sending_->facts.announced : std::nullopt;
    sending_.reset();
    SessionEvent finished = EventOf(SessionEvent::Kind::Finished);
    finished.outcome = ClassifyDownload(facts_);
    // The restart is watched from here on: the face learns it with Finished.
    if (finished.outcome.Succeeded() && !endRequested_) WatchRestart(expected);
    // A success's verdict follows its restart check.
    downloaded_ = finished.outcome;
    Emit(std::move(finished));
    if (!restart_) TellVerdict(downloaded_, upgraded_);

    if (endRequested_) {
        Emit(EventOf(SessionEvent::Kind::EndNow));
        return;
    }
    if (!arrivalHeld_) return;
    // A held arrival runs as one that is not: one scan however many
    // arrived, once the last has had its settling time (mostly long over),
    // and the re-scan for late nodes and rights.
    arrivalHeld_ = false;
    ScanAfterSettling();
}

bool UpgradeSession::RequestEnd() {
    // A start not yet made never is.
    endRequested_ = true;
    return phase_ != Phase::Downloading;
}

void UpgradeSession::WatchRestart(std::optional<std::uint16_t> expected) {
    if (!upgraded_ || settings_.verifyTimeout.count() <= 0) return;
    const auto list = [this]() -> std::optional<std::vector<Headset>> {
        if (!settings_.id) return std::nullopt;
        return settings_.list(*settings_.id);
    };
    restart_ = std::make_unique<RestartWatch>(loop_, *upgraded_, settings_.identity, expected, facts_.removedDuring,
                                              settings_.verifyTimeout, list,
                                              [this](const RestartCheck& check) { EndRestartWatch(check); });
}

void UpgradeSession::EndRestartWatch(const RestartCheck& check) {
    // Gone at the end of this call, from within the watch's own.
    const std::unique_ptr<RestartWatch> ended = std::move(restart_);
    const Outcome verdict = VerdictAfterRestart(downloaded_, check);
    returnPlugIn_ = verdict.CameBack() && !settings_.connectAfterRestart;
    SessionEvent event = EventOf(SessionEvent::Kind::RestartChecked);
    if (upgraded_) event.headset = *upgraded_;
    event.restart = check;
    Emit(std::move(event));
    TellVerdict(verdict, upgraded_, verdict.VersionBack());
}

bool UpgradeSession::CheckImage() {
    plan_ = PlanImage(settings_.programFolder, shown_.value_or(Headset{}), settings_.imagePolicy, settings_.imageFd);
    image_ = plan_->facts;
    firmwarePath_ = plan_->path;
    firmwareProblem_ = plan_->image.check.problem;
    recorder_.Open(shown_.value_or(Headset{}), settings_.id ? settings_.id->Text() : std::string(), image_,
                   loop_.Now());
    begunFailTold_ = false;
    SessionEvent event = EventOf(SessionEvent::Kind::ImageChecked);
    if (shown_) event.headset = *shown_;
    event.image = image_;
    Emit(std::move(event));
    return image_.Sendable();
}
