#include "UpgradeSession.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "ConsoleCapture.h"
#include "FileName.h"
#include "FirmwareFile.h"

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

namespace {

UpgradeSession::Start Refused(OutcomeKind kind, std::string detail = {}) {
    Outcome verdict;
    verdict.kind = kind;
    verdict.detail = std::move(detail);
    return UpgradeSession::Start{verdict};
}

}  // namespace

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
    settings.startIndex = index;
    settings.program = std::move(program);
    return settings;
}

UpgradeSession::UpgradeSession(DeviceLibrary& library, EventLoop& loop, Settings settings, EventSink sink)
    : library_(library), loop_(loop), settings_(std::move(settings)), sink_(std::move(sink)) {
    if (!settings_.list) settings_.list = [](DeviceId id) { return ListHeadsets(id); };
    if (!settings_.record) settings_.record = [](const HistoryRecord& record) { return AppendHistory(record); };
}

UpgradeSession::~UpgradeSession() {
    *alive_ = false;
    for (EventLoop::TimerId* timer : {&settleTimer_, &rescanTimer_, &heldTimer_, &progressTimer_}) CancelTimer(*timer);
    if (worker_.joinable()) worker_.join();
    // A program ending during the restart check still records the success.
    if (recordPending_ && record_) {
        record_->durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now() - recordStart_).count();
        settings_.record(*record_);
    }
}

void UpgradeSession::Emit(SessionEvent event) {
    if (sink_) sink_(event);
}

void UpgradeSession::CancelTimer(EventLoop::TimerId& id) {
    if (id) loop_.Cancel(id);
    id = 0;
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
        StopRescan();
        return;
    }
    if (settings_.refuseSeveral) {
        SessionEvent several = EventOf(SessionEvent::Kind::SeveralFit);
        std::copy_if(headsets->begin(), headsets->end(), std::back_inserter(several.fitting),
                     [this](const Headset& headset) { return Chosen(headset); });
        if (several.fitting.size() > 1) {
            StopRescan();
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
            Emit(std::move(shownEvent));
            // Nothing is written to a headset whose image is not sent.
            if (settings_.checkImageFirst && !plan_ && !CheckImage(WideFileName(headset.product))) {
                TellVerdict(ImageVerdict(image_));
                StopRescan();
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
    if (upgradeRunning_) {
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
    CancelTimer(settleTimer_);
    const auto settled = lastArrival_ + std::chrono::milliseconds(kArrivalSettleMs);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(settled - loop_.Now()).count();
    if (wait <= 0) return ScanSettled();
    settleTimer_ = loop_.After(static_cast<int>(wait), [this] {
        settleTimer_ = 0;
        ScanSettled();
    });
}

void UpgradeSession::ScanSettled() {
    if (upgradeRunning_) {
        arrivalHeld_ = true;
        return;
    }
    // The re-scan runs unless this scan connects; meanwhile a scan that
    // cannot open the headset says nothing yet.
    StartRescan();
    Scan();
    if (connectState_ == 1) StopRescan();
}

void UpgradeSession::Removed() {
    // The plug-in is over: its pending scan, its re-scan and a held Connect
    // end, and the next one may tell about missing rights again.
    CancelTimer(settleTimer_);
    StopRescan();
    StopHeldConnect();
    accessTipShown_ = false;
    returnPlugIn_ = false;
    connectState_ = -1;
    shown_.reset();
    plan_.reset();
    if (upgradeRunning_) facts_.removedDuring = true;
    // Another headset may have gone: the listing tells the watch.
    if (restart_ && !restart_->Left() && settings_.id) restart_->Removed(settings_.list(*settings_.id));
    Emit(EventOf(SessionEvent::Kind::Removed));
}

void UpgradeSession::StartRescan() {
    CancelTimer(rescanTimer_);
    rescanTicksLeft_ = kRescanTicks;
    rescanTimer_ = loop_.After(kRescanPeriodMs, [this] { OnRescanTick(); });
}

void UpgradeSession::StopRescan() {
    rescanTicksLeft_ = 0;
    CancelTimer(rescanTimer_);
}

void UpgradeSession::OnRescanTick() {
    rescanTimer_ = 0;
    if (!RescanRunning()) return;
    if (upgradeRunning_) {
        // The scan waits for the download's end.
        rescanTicksLeft_ = 0;
        arrivalHeld_ = true;
        return;
    }
    // The last tick's scan tells the user what it could not open.
    --rescanTicksLeft_;
    Scan();
    if (connectState_ == 1) rescanTicksLeft_ = 0;
    if (RescanRunning()) rescanTimer_ = loop_.After(kRescanPeriodMs, [this] { OnRescanTick(); });
}

void UpgradeSession::Connect() {
    // The arrival that brought us here is replayed when the download ends.
    if (upgradeRunning_) {
        StopHeldConnect();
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
        StopHeldConnect();
        StopRescan();
        if (!recordPending_) Record(OutcomeName(OutcomeKind::LockUnavailable), {});
        TellVerdict(lock.Refusal());
        return;
    }
    StopHeldConnect();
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
    if (connectState_ == 1) StopRescan();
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
    const Start start = StartUpgrade(WideFileName(shown_->product), *settings_.startIndex);
    if (!start.Started()) TellVerdict(*start.refusal);
}

void UpgradeSession::TellVerdict(const Outcome& verdict) {
    SessionEvent event = EventOf(SessionEvent::Kind::Verdict);
    if (shown_) event.headset = *shown_;
    event.outcome = verdict;
    Emit(std::move(event));
}

void UpgradeSession::HoldConnect() {
    // An image checked for this headset meets another program's upgrade:
    // the refusal is recorded (a later start records its own outcome).
    if (record_ && !recordPending_ && !connectHeld_) Record(OutcomeName(OutcomeKind::LockBusy), {});
    if (!heldTimer_)
        heldTimer_ = loop_.After(kHeldConnectPeriodMs, [this] {
            heldTimer_ = 0;
            Connect();
        });
    if (connectHeld_) return;  // already waiting: told once per wait
    connectHeld_ = true;
    Emit(EventOf(SessionEvent::Kind::ConnectHeld));
}

void UpgradeSession::StopHeldConnect() {
    connectHeld_ = false;
    CancelTimer(heldTimer_);
}

UpgradeSession::Start UpgradeSession::StartUpgrade(const std::wstring& product, std::int32_t index) {
    if (upgradeRunning_) return Refused(OutcomeKind::NotStarted, "an upgrade is running already");
    if (connectState_ == -1) return Refused(OutcomeKind::NotConnected);
    // The image checked before Connect is sent; any other start checks it now.
    if (!plan_ || plan_->path != FirmwareFilePath(settings_.programFolder, product)) CheckImage(product);
    sending_ = std::exchange(plan_, std::nullopt);
    if (!sending_->facts.Sendable()) {
        const Outcome verdict = ImageVerdict(sending_->facts);
        sending_.reset();
        return Start{verdict};
    }
    // One upgrade at a time per headset: another process streaming an
    // image into the same headset would corrupt its flash.
    upgradeLock_ =
        UpgradeLock::TryTakeFor(shown_, shown_ || !settings_.id ? std::nullopt : settings_.list(*settings_.id));
    if (upgradeLock_.refused()) {
        const Outcome refusal = upgradeLock_.Refusal();
        upgradeLock_.Release();
        sending_.reset();
        Record(OutcomeName(refusal.kind), {});
        return Start{refusal};
    }

    StopHeldConnect();
    restart_.reset();
    if (!record_) BeginRecord();
    upgraded_ = shown_;
    facts_ = DownloadFacts{};
    facts_.imageSize = sending_->facts.size;
    if (settings_.console) consoleMark_ = settings_.console->Mark();
    upgradeRunning_ = true;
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
        upgradeRunning_ = false;
        upgradeLock_.Release();
        sending_.reset();
        record_.reset();
        return Refused(OutcomeKind::NotStarted, "no thread for the download could be started");
    }
    Emit(EventOf(SessionEvent::Kind::UpgradeStarted));
    progressTimer_ = loop_.After(kProgressPollMs, [this] { PollProgress(); });
    return Start{};
}

void UpgradeSession::PollProgress() {
    progressTimer_ = 0;
    const int percent = ProgressPercent(library_.StatusText());
    if (percent > facts_.lastPercent) {
        facts_.lastPercent = percent;
        SessionEvent event = EventOf(SessionEvent::Kind::Progress);
        event.percent = percent;
        Emit(std::move(event));
    }
    if (upgradeRunning_) progressTimer_ = loop_.After(kProgressPollMs, [this] { PollProgress(); });
}

void UpgradeSession::OnDownloadEnded(std::int32_t result) {
    // The worker has posted this as its last act: the join is short.
    if (worker_.joinable()) worker_.join();
    CancelTimer(progressTimer_);
    facts_.result = result;
    facts_.channelText = library_.StatusText();
    if (settings_.console) facts_.console = settings_.console->TextSince(consoleMark_);
    upgradeRunning_ = false;
    upgradeLock_.Release();
    const std::optional<std::uint16_t> expected = sending_ ? sending_->facts.announced : std::nullopt;
    sending_.reset();
    SessionEvent finished = EventOf(SessionEvent::Kind::Finished);
    finished.outcome = ClassifyDownload(facts_);
    // The restart is watched from here on: the face learns it with Finished.
    if (finished.outcome.Succeeded() && !endRequested_) WatchRestart(expected);
    if (record_) record_->libraryMessage = finished.outcome.libraryMessage;
    // A success is recorded once its restart has been checked.
    if (restart_)
        recordPending_ = true;
    else
        Record(OutcomeName(finished.outcome.kind), finished.outcome.libraryMessage);
    const Outcome outcome = finished.outcome;
    Emit(std::move(finished));
    if (!restart_) {
        SessionEvent verdict = EventOf(SessionEvent::Kind::Verdict);
        if (upgraded_) verdict.headset = *upgraded_;
        verdict.outcome = outcome;
        Emit(std::move(verdict));
    } else {
        downloaded_ = outcome;
    }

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
    return !upgradeRunning_;
}

void UpgradeSession::WatchRestart(std::optional<std::uint16_t> expected) {
    if (!upgraded_ || settings_.verifyTimeout.count() <= 0) return;
    const auto list = [this]() -> std::optional<std::vector<Headset>> {
        if (!settings_.id) return std::nullopt;
        return settings_.list(*settings_.id);
    };
    restart_ =
        std::make_unique<RestartWatch>(loop_, *upgraded_, expected, facts_.removedDuring, settings_.verifyTimeout, list,
                                       [this](const RestartCheck& check) { EndRestartWatch(check); });
}

void UpgradeSession::EndRestartWatch(const RestartCheck& check) {
    // Gone at the end of this call, from within the watch's own.
    const std::unique_ptr<RestartWatch> ended = std::move(restart_);
    const bool back = check.kind == RestartCheck::Kind::Verified || check.kind == RestartCheck::Kind::VersionUnexpected;
    returnPlugIn_ = back && !settings_.connectAfterRestart;
    SessionEvent verdict = EventOf(SessionEvent::Kind::Verdict);
    verdict.outcome = VerdictAfterRestart(downloaded_, check);
    Record(OutcomeName(verdict.outcome.kind), record_ ? record_->libraryMessage : std::string(),
           back ? std::optional(check.after) : std::nullopt);
    SessionEvent event = EventOf(SessionEvent::Kind::Verified);
    if (upgraded_) event.headset = verdict.headset = *upgraded_;
    event.restart = check;
    Emit(std::move(event));
    Emit(std::move(verdict));
}

bool UpgradeSession::CheckImage(const std::wstring& product) {
    plan_ = PlanImage(settings_.programFolder, product, shown_.value_or(Headset{}), settings_.imagePolicy);
    image_ = plan_->facts;
    firmwarePath_ = plan_->path;
    firmwareProblem_ = plan_->image.check.problem;
    BeginRecord();
    SessionEvent event = EventOf(SessionEvent::Kind::ImageChecked);
    if (shown_) event.headset = *shown_;
    event.image = image_;
    Emit(std::move(event));
    if (image_.Sendable()) return true;
    // Without an image nothing was tried; every other decision is kept.
    if (image_.decision == ImageFacts::Decision::Missing)
        record_.reset();
    else
        Record(OutcomeName(ImageVerdict(image_).kind), {});
    return false;
}

void UpgradeSession::BeginRecord() {
    // A new upgrade ends the watch of the last one's restart, unchecked.
    if (recordPending_ && record_) Record(OutcomeName(OutcomeKind::Successful), record_->libraryMessage);
    record_.reset();
    recordPending_ = false;
    if (settings_.program.empty()) return;
    HistoryRecord record = NewHistoryRecord(settings_.program);
    const Headset headset = shown_.value_or(Headset{});
    record.product = headset.product;
    record.serial = headset.serial;
    record.id = settings_.id ? settings_.id->Text() : std::string();
    record.port = headset.port;
    record.versionBefore = headset.VersionText();
    record.image = image_.fileName;
    record.imageSize = static_cast<std::uint64_t>(image_.size);
    record.imageSha256 = image_.sha256;
    record.signature = image_.signer;
    record.signatureKey = image_.signerKey;
    record_ = std::move(record);
    recordStart_ = loop_.Now();
}

void UpgradeSession::Record(const std::string& outcome, const std::string& libraryMessage,
                            std::optional<std::uint16_t> versionAfter) {
    recordPending_ = false;
    if (!record_) return;
    HistoryRecord record = *std::exchange(record_, std::nullopt);
    record.outcome = outcome;
    record.libraryMessage = libraryMessage;
    if (versionAfter) record.versionAfter = VersionText(*versionAfter);
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now() - recordStart_).count();
    if (auto problem = settings_.record(record)) {
        SessionEvent event = EventOf(SessionEvent::Kind::HistoryFailed);
        event.problem = *problem;
        Emit(std::move(event));
    }
}
