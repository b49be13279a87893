#include "Station.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "FileName.h"
#include "HeadsetListing.h"

namespace {

constexpr const char* kImageSuffix = ".bin";

// The library's text on one line: its line breaks as spaces, none at the end.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

Station::Station(DeviceLibrary& library, EventLoop& loop, Settings settings, EventSink sink, Ended ended)
    : library_(library),
      loop_(loop),
      settings_(std::move(settings)),
      sink_(std::move(sink)),
      ended_callback_(std::move(ended)) {
    if (!settings_.list) settings_.list = [](DeviceId id) { return ListHeadsets(id); };
    if (!settings_.bench.Empty()) settings_.identity = IdentityRule::Port;
}

Station::~Station() {
    *alive_ = false;
    if (settleTimer_) loop_.Cancel(settleTimer_);
    if (session_) {
        session_.reset();
        library_.ReleaseDev();
    }
}

void Station::Emit(StationEvent event) {
    event.slot = settings_.bench.Where(event.headset.port);
    if (sink_) sink_(event);
}

StationEvent Station::OfCurrent(StationEvent::Kind kind) {
    StationEvent event;
    event.kind = kind;
    event.headset = entries_[current_].headset;
    return event;
}

void Station::Start() {
    started_ = loop_.Now();
    if (settings_.scope == Scope::PresentAtStart) {
        // Each headset's session checks its own image.
        TellKeyProblems();
        return TakePresent();
    }
    CheckImagesAtStart();
    StationEvent waiting;
    waiting.kind = StationEvent::Kind::Waiting;
    Emit(std::move(waiting));
    // Headsets plugged in as the station starts get their settling time too.
    RefreshAfterSettling();
}

Station::FileStamp Station::Stamp(const std::string& fileName) const {
    const std::string path = FileNameBytes(settings_.programFolder).value_or(std::string()) + fileName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino)};
}

void Station::TellKeyProblems() {
    // What the key folders hold that does not load, once: each image's check meets it again.
    for (const std::string& problem : LoadPolicyKeys(settings_.programFolder, {}).problems) {
        StationEvent keys;
        keys.kind = StationEvent::Kind::KeyProblem;
        keys.text = KeyProblemText(problem);
        Emit(std::move(keys));
    }
}

void Station::TakePresent() {
    const auto headsets = settings_.list(settings_.id);
    if (!headsets || headsets->empty()) {
        StationEvent none;
        none.kind = headsets ? StationEvent::Kind::NonePresent : StationEvent::Kind::ListingFailed;
        Emit(std::move(none));
        return End();
    }
    // Two present with one serial are told apart by their ports, as they
    // take turns and as each one's restart is watched.
    std::set<std::string> serials;
    for (const Headset& headset : *headsets)
        if (!headset.serial.empty() && !serials.insert(headset.serial).second) settings_.identity = IdentityRule::Port;
    // Those this user cannot open are the user's rights to mend: told in
    // one event, and none of them is taken or counted.
    std::vector<const Headset*> denied;
    for (const Headset& headset : *headsets) {
        const std::string key = KeyOf(headset);
        if (headset.RightsMissing()) {
            denied.push_back(&headset);
            rightsTold_.insert(key);
            continue;
        }
        if (!entries_.count(key)) Enqueue(key, headset);
    }
    if (!denied.empty()) {
        StationEvent event;
        event.kind = StationEvent::Kind::NoRights;
        event.headset = *denied.front();
        event.text = denied.front()->Reason();
        if (denied.size() > 1) event.text += " (and " + std::to_string(denied.size() - 1) + " more headsets)";
        Emit(std::move(event));
    }
    TakeNext();
}

void Station::Enqueue(const std::string& key, const Headset& headset) {
    entries_[key] = Entry{headset, State::Waiting};
    queue_.push_back(key);
    StationEvent arrived;
    arrived.kind = StationEvent::Kind::Arrived;
    arrived.headset = headset;
    if (settings_.interruptedRun) arrived.interrupted = settings_.interruptedRun(headset);
    Emit(std::move(arrived));
}

bool Station::Present(const std::string& key) const {
    const auto headsets = settings_.list(settings_.id);
    return headsets && std::any_of(headsets->begin(), headsets->end(),
                                   [&](const Headset& headset) { return KeyOf(headset) == key; });
}

void Station::TellGone(const std::string& key) {
    Entry& entry = entries_[key];
    entry.state = State::Handled;
    Count(StationEvent::Result::Failed, key);
    StationEvent gone;
    gone.kind = StationEvent::Kind::Result;
    gone.headset = entry.headset;
    gone.result = StationEvent::Result::Failed;
    gone.cause = "gone before its turn";
    gone.gone = true;
    gone.tally = TallyNow();
    Emit(std::move(gone));
}

void Station::CheckImagesAtStart() {
    TellKeyProblems();
    const std::string folder = FileNameBytes(settings_.programFolder).value_or(std::string());
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        const std::string name = at->path().filename().string();
        if (name.size() > std::char_traits<char>::length(kImageSuffix) && name.ends_with(kImageSuffix))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        StationEvent none;
        none.kind = StationEvent::Kind::NoImage;
        none.folder = folder;
        Emit(std::move(none));
    }
    for (const std::string& name : names) {
        // The image as a headset of its product would get it, before the
        // headset is known: its signature, its model and its announcement.
        Headset model;
        model.id = settings_.id;
        model.product = name.substr(0, name.size() - std::char_traits<char>::length(kImageSuffix));
        ImagePolicy policy;
        policy.reinstall = settings_.reinstall;
        policy.allowOlder = settings_.allowOlder;
        StationEvent found;
        found.kind = StationEvent::Kind::ImageFound;
        found.image = PlanImage(settings_.programFolder, model, policy).facts;
        stamps_[name] = Stamp(name);
        Emit(std::move(found));
    }
}

void Station::NoteImageChange(const std::string& product) {
    const std::string name = product + kImageSuffix;
    const FileStamp now = Stamp(name);
    const auto known = stamps_.find(name);
    const FileStamp before = known == stamps_.end() ? FileStamp{} : known->second;
    stamps_[name] = now;
    if (now == before) return;
    StationEvent changed;
    changed.kind = StationEvent::Kind::ImageChanged;
    changed.image.fileName = name;
    changed.image.size = now.size < 0 ? 0 : now.size;
    if (now.size < 0)
        changed.text = name + " was removed";
    else if (before.size < 0)
        changed.text = name + " appeared (" + std::to_string(now.size) + " bytes)";
    else
        changed.text = name + " was replaced (" + std::to_string(now.size) + " bytes, was " +
                       std::to_string(before.size) + "); it is checked again before this headset gets it";
    Emit(std::move(changed));
}

void Station::Arrived() {
    if (ended_) return;
    if (session_) session_->Arrived();
    RefreshAfterSettling();
}

void Station::Removed() {
    if (ended_) return;
    if (session_) session_->Removed();
    removalSeen_ = true;
    // What went is seen at once; what arrived waits for its settled listing.
    Refresh(false);
    RefreshAfterSettling();
}

void Station::RefreshAfterSettling() {
    // Several notices of one plug-in make one listing, once its nodes are there.
    if (settleTimer_) loop_.Cancel(settleTimer_);
    settleTimer_ = loop_.After(kArrivalSettleMs, [this] {
        settleTimer_ = 0;
        Refresh();
        removalSeen_ = false;
    });
}

void Station::Refresh(bool settled) {
    if (ended_) return;
    // A run over the headsets present at its start takes no new ones; each
    // is looked for at its turn.
    if (settings_.scope == Scope::PresentAtStart) return TakeNext();
    const auto headsets = settings_.list(settings_.id);
    if (!headsets) return;  // the next notice lists again
    std::set<std::string> present;
    std::vector<Headset> denied;
    for (const Headset& headset : *headsets) {
        const std::string key = KeyOf(headset);
        present.insert(key);
        if (settled && settings_.bench.onlySlots && !settings_.bench.IsSlot(headset.port)) {
            // Left alone, and said so once while it stays.
            if (offSlotsTold_.insert(key).second) {
                StationEvent elsewhere;
                elsewhere.kind = StationEvent::Kind::NotASlot;
                elsewhere.headset = headset;
                Emit(std::move(elsewhere));
            }
            continue;
        }
        if (settled && headset.RightsMissing() && !entries_.count(key)) {
            denied.push_back(headset);
            continue;
        }
        auto known = entries_.find(key);
        // A handled headset whose serial shows up on another port was pulled
        // out and plugged in again.
        if (known != entries_.end() && known->second.state == State::Handled &&
            known->second.headset.port != headset.port) {
            Drop(key);
            known = entries_.end();
        }
        if (known != entries_.end()) {
            if (known->second.state == State::Waiting) known->second.headset = headset;
            continue;
        }
        if (settled) Enqueue(key, headset);
    }
    std::vector<std::string> gone;
    for (const auto& [key, entry] : entries_) {
        if (present.count(key)) continue;
        // The one taken is its session's; a handled one is gone once a
        // removal leaves it absent (its restart left it absent too).
        if (entry.state == State::Waiting || (entry.state == State::Handled && removalSeen_)) gone.push_back(key);
    }
    for (const std::string& key : gone) Drop(key);
    // A headset pulled out is told again when it comes back still denied.
    std::erase_if(rightsTold_, [&present](const std::string& key) { return !present.count(key); });
    std::erase_if(offSlotsTold_, [&present](const std::string& key) { return !present.count(key); });
    TellNoRights(denied);
    TakeNext();
}

void Station::TellNoRights(const std::vector<Headset>& denied) {
    for (const Headset& headset : denied) {
        if (!rightsTold_.insert(KeyOf(headset)).second) continue;
        StationEvent event;
        event.kind = StationEvent::Kind::NoRights;
        event.headset = headset;
        event.text = headset.Reason();
        Emit(std::move(event));
    }
}

void Station::Drop(const std::string& key) {
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    StationEvent pulled;
    pulled.kind = StationEvent::Kind::Pulled;
    pulled.headset = entry->second.headset;
    entries_.erase(entry);
    std::erase(queue_, key);
    Emit(std::move(pulled));
}

void Station::TakeNext() {
    if (session_ || stopping_ || ended_) return;
    const bool presentAtStart = settings_.scope == Scope::PresentAtStart;
    std::string key;
    while (!queue_.empty() && key.empty()) {
        key = queue_.front();
        queue_.pop_front();
        const auto entry = entries_.find(key);
        if (entry == entries_.end() || entry->second.state != State::Waiting) key.clear();
        if (!key.empty() && presentAtStart && !Present(key)) {
            TellGone(key);
            key.clear();
        }
    }
    if (key.empty()) {
        if (presentAtStart) End();
        return;
    }
    Entry& entry = entries_[key];
    entry.state = State::Taken;
    current_ = key;
    resultTold_ = pulledDuring_ = restartUnchecked_ = connectRetried_ = false;
    image_.reset();
    // A bench's images were checked at its start; a run's each session checks.
    if (!presentAtStart) NoteImageChange(entry.headset.product);

    ImagePolicy policy;
    policy.reinstall = settings_.reinstall;
    policy.allowOlder = settings_.allowOlder;
    UpgradeSession::Settings settings = UpgradeSession::Unattended(
        settings_.id, settings_.programFolder, policy, settings_.verifyTimeout, settings_.index, settings_.program);
    settings.list = settings_.list;
    settings.identity = settings_.identity;
    settings.console = settings_.console;
    // That headset alone, by its serial and its port.
    settings.serial = entry.headset.serial;
    settings.port = entry.headset.port;
    settings.waitWhileBusy = true;  // another program's upgrade of it is waited for
    session_ = std::make_unique<UpgradeSession>(library_, loop_, std::move(settings),
                                                [this](const SessionEvent& event) { OnSessionEvent(event); });
    session_->Scan();
    // Not shown and nothing told: it went before the scan.
    if (!session_->Shown() && !resultTold_) {
        pulledDuring_ = true;
        if (presentAtStart) TellGone(key);
        resultTold_ = true;
        loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) EndSession(std::nullopt);
        });
    }
}

void Station::OnSessionEvent(const SessionEvent& event) {
    if (ended_ || resultTold_) return;
    switch (event.kind) {
        case SessionEvent::Kind::ImageChecked:
            image_ = event.image;
            break;
        case SessionEvent::Kind::Connected:
            // A first Connect that fails gets the session's own settling and
            // re-scan, for nodes that came late.
            if (event.connectResult != 1 && !connectRetried_) {
                connectRetried_ = true;
                loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock() && session_ && !resultTold_) session_->Arrived();
                });
                break;
            }
            if (event.connectResult != 1) {
                Outcome notConnected;
                notConnected.kind = OutcomeKind::NotConnected;
                Tell(StationEvent::Result::Failed, "it did not connect (" + OneLine(event.libraryMessage) + ")",
                     std::nullopt, notConnected);
            } else {
                Emit(OfCurrent(StationEvent::Kind::Connected));
            }
            break;
        case SessionEvent::Kind::AccessDenied: {
            Headset denied = entries_[current_].headset;
            denied.problems = event.denied;
            if (denied.RightsMissing()) {
                // Its nodes lost their rights since the listing: this user's
                // problem, told as such; it is taken again once re-plugged.
                resultTold_ = true;
                entries_[current_].state = State::Handled;
                TellNoRights({denied});
                loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock()) EndSession(std::nullopt);
                });
                break;
            }
            Outcome cannotRun;
            cannotRun.kind = OutcomeKind::CannotRun;
            Tell(StationEvent::Result::Failed, "it cannot be opened: " + denied.Reason(), std::nullopt, cannotRun);
            break;
        }
        case SessionEvent::Kind::UpgradeStarted: {
            downloadStarted_ = loop_.Now();
            StationEvent started = OfCurrent(StationEvent::Kind::Started);
            if (image_) started.image = *image_;
            Emit(std::move(started));
            break;
        }
        case SessionEvent::Kind::Progress: {
            StationEvent progress = OfCurrent(StationEvent::Kind::Progress);
            progress.percent = event.percent;
            progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now() - downloadStarted_);
            Emit(std::move(progress));
            break;
        }
        case SessionEvent::Kind::Finished:
            // The session watches the restart from its download's success on.
            if (event.outcome.Succeeded() && session_ && session_->RestartWatched()) {
                StationEvent restarting = OfCurrent(StationEvent::Kind::Restarting);
                restarting.restartWait = settings_.verifyTimeout;
                Emit(std::move(restarting));
            }
            break;
        case SessionEvent::Kind::Verdict: {
            const Outcome& verdict = event.outcome;
            if (image_ && !image_->Sendable()) {
                // The image check decided: nothing was sent.
                if (verdict.kind == OutcomeKind::UpToDate)
                    Tell(StationEvent::Result::UpToDate, {}, event.headset.version, verdict);
                else if (verdict.kind == OutcomeKind::FirmwareMissing)
                    Tell(StationEvent::Result::Failed,
                         "no image " + image_->fileName + " in " +
                             FileNameBytes(settings_.programFolder).value_or(std::string()),
                         std::nullopt, verdict);
                else
                    Tell(StationEvent::Result::Failed, image_->problem, std::nullopt, verdict);
                break;
            }
            // The version it came back with, when it came back.
            const bool back = verdict.restart && (verdict.restart->kind == RestartCheck::Kind::Verified ||
                                                  verdict.restart->kind == RestartCheck::Kind::VersionUnexpected);
            const std::optional<std::uint16_t> after = back ? std::optional(verdict.restart->after) : std::nullopt;
            if (verdict.Succeeded()) {
                Tell(StationEvent::Result::Done, {}, after, verdict);
            } else {
                pulledDuring_ = verdict.kind == OutcomeKind::Unplugged;
                restartUnchecked_ = verdict.kind == OutcomeKind::NotBack;
                Tell(StationEvent::Result::Failed, OutcomeCause(verdict), after, verdict);
            }
            break;
        }
        case SessionEvent::Kind::HistoryFailed: {
            StationEvent notice = OfCurrent(StationEvent::Kind::Notice);
            notice.text = event.problem;
            Emit(std::move(notice));
            break;
        }
        default:
            break;
    }
}

void Station::Count(StationEvent::Result result, const std::string& key) {
    switch (result) {
        case StationEvent::Result::Done:
            ++tally_.done;
            break;
        case StationEvent::Result::UpToDate:
            ++tally_.upToDate;
            break;
        case StationEvent::Result::Failed:
            ++tally_.failed;
            break;
    }
    tally_.Count(key, result != StationEvent::Result::Failed);
}

void Station::Tell(StationEvent::Result result, const std::string& cause, std::optional<std::uint16_t> versionAfter,
                   std::optional<Outcome> verdict) {
    if (resultTold_) return;
    resultTold_ = true;
    Count(result, current_);
    Entry& entry = entries_[current_];
    entry.state = State::Handled;
    StationEvent told;
    told.kind = StationEvent::Kind::Result;
    told.headset = entry.headset;
    told.result = result;
    told.cause = cause;
    told.versionAfter = versionAfter;
    told.verdict = std::move(verdict);
    told.tally = TallyNow();
    Emit(told);
    // The session ends from the loop, not from inside its own event; the
    // person is told to unplug the headset once the library has let it go.
    told.kind = StationEvent::Kind::Unplug;
    loop_.Post([this, alive = std::weak_ptr<bool>(alive_), told = std::move(told)] {
        if (alive.lock()) EndSession(told);
    });
}

void Station::EndSession(const std::optional<StationEvent>& unplug) {
    if (!session_) return;
    session_.reset();
    library_.ReleaseDev();
    // One pulled out during its download is out already.
    if (unplug && !pulledDuring_) Emit(*unplug);
    const std::string key = std::exchange(current_, std::string());
    // One that is gone (pulled during its download or its restart check,
    // or before its scan) is taken again when it is plugged in again; one
    // away in a restart that was not seen to end stays handled.
    bool present = false;
    if (const auto headsets = settings_.list(settings_.id))
        present = std::any_of(headsets->begin(), headsets->end(),
                              [&](const Headset& headset) { return KeyOf(headset) == key; });
    if (settings_.scope == Scope::Bench && (pulledDuring_ || (!present && !restartUnchecked_))) Drop(key);
    StationEvent tally;
    tally.kind = StationEvent::Kind::Tally;
    tally.tally = TallyNow();
    Emit(std::move(tally));
    if (stopping_ || (settings_.count > 0 && tally_.Handled() >= settings_.count)) return End();
    // A headset plugged in again while its last session ran was not taken
    // then: the listing sees it now.
    Refresh();
}

void Station::Stop(int signal) {
    if (ended_) return;
    // A download and its restart check run to their end.
    if (session_ && !resultTold_ && (session_->UpgradeRunning() || session_->RestartWatched())) {
        if (stopping_) return;
        stopping_ = true;
        StationEvent stopping = OfCurrent(StationEvent::Kind::Stopping);
        stopping.signal = signal;
        Emit(std::move(stopping));
        return;
    }
    End();
}

void Station::End() {
    if (ended_) return;
    ended_ = true;
    if (settings_.scope == Scope::PresentAtStart) {
        // Stopped: the one taken that has no result yet and those after it.
        std::vector<std::string> notTaken;
        if (session_ && !resultTold_) notTaken.push_back(current_);
        for (const std::string& key : queue_)
            if (entries_.count(key) && entries_[key].state == State::Waiting) notTaken.push_back(key);
        for (const std::string& key : notTaken) {
            StationEvent event;
            event.kind = StationEvent::Kind::NotTaken;
            event.headset = entries_[key].headset;
            Emit(std::move(event));
        }
    }
    if (settleTimer_) loop_.Cancel(settleTimer_);
    settleTimer_ = 0;
    if (session_) {
        session_.reset();
        library_.ReleaseDev();
    }
    StationEvent tally;
    tally.kind = StationEvent::Kind::Tally;
    tally.tally = TallyNow();
    tally.final = true;
    Emit(std::move(tally));
    if (ended_callback_) ended_callback_(tally_);
}

const StationTally& Station::TallyNow() {
    tally_.running = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now() - started_);
    return tally_;
}
