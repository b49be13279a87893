#include "Station.h"

#include <algorithm>
#include <set>

#include "FileName.h"
#include "HeadsetListing.h"
#include "SessionRun.h"
#include "SessionSettings.h"

namespace {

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
      images_(settings_.unattended.programFolder),
      sink_(std::move(sink)),
      ended_callback_(std::move(ended)) {
    if (!settings_.list) settings_.list = [](DeviceId id) { return ListHeadsets(id); };
    // Who keeps the records: the command's upgrade --all, or the station.
    if (settings_.unattended.program.empty())
        settings_.unattended.program = settings_.scope == Scope::PresentAtStart ? "command" : "station";
    if (!settings_.bench.Empty()) settings_.identity = IdentityRule::Port;
}

Station::~Station() {
    *alive_ = false;
    if (settleTimer_) loop_.Cancel(settleTimer_);
    EndRuns();
}

void Station::EndRuns() { runs_.clear(); }

void Station::Emit(StationEvent event) {
    event.slot = settings_.bench.Where(event.headset.port);
    if (sink_) sink_(event);
}

StationEvent Station::Of(const std::string& key, StationEvent::Kind kind) {
    StationEvent event;
    event.kind = kind;
    event.headset = entries_[key].headset;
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
    waiting.atOnce = Parallel() ? settings_.parallel : 1;
    Emit(std::move(waiting));
    // Headsets plugged in as the station starts get their settling time too.
    RefreshAfterSettling();
}

void Station::TellKeyProblems() {
    // What the key folders hold that does not load, once: each image's check meets it again.
    for (const std::string& problem : LoadPolicyKeys(settings_.unattended.programFolder, {}).problems) {
        StationEvent keys;
        keys.kind = StationEvent::Kind::KeyProblem;
        keys.text = KeyProblemText(problem);
        Emit(std::move(keys));
    }
}

void Station::TakePresent() {
    const auto headsets = settings_.list(settings_.unattended.id);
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
    entries_[key] = Entry{headset, State::Waiting, headset.port};
    queue_.push_back(key);
    StationEvent arrived;
    arrived.kind = StationEvent::Kind::Arrived;
    arrived.headset = headset;
    if (settings_.interruptedRun) arrived.interrupted = settings_.interruptedRun(headset);
    Emit(std::move(arrived));
}

bool Station::Present(const std::string& key) const {
    const auto headsets = settings_.list(settings_.unattended.id);
    return headsets && std::any_of(headsets->begin(), headsets->end(),
                                   [&](const Headset& headset) { return KeyOf(headset) == key; });
}

void Station::TellGone(const std::string& key) {
    Entry& entry = entries_[key];
    entry.state = State::Handled;
    const Outcome verdict = OutcomeOf(OutcomeKind::GoneBeforeTurn);
    tally_.Count(key, verdict);
    StationEvent gone;
    gone.kind = StationEvent::Kind::Result;
    gone.headset = entry.headset;
    gone.verdict = verdict;
    gone.tally = TallyNow();
    Emit(std::move(gone));
}

void Station::CheckImagesAtStart() {
    TellKeyProblems();
    const std::vector<std::string> products = images_.ProductsAtStart();
    if (products.empty()) {
        StationEvent none;
        none.kind = StationEvent::Kind::NoImage;
        none.folder = FileNameBytes(settings_.unattended.programFolder).value_or(std::string());
        Emit(std::move(none));
    }
    for (const std::string& product : products) {
        // The image as a headset of its product would get it, before the
        // headset is known: its signature, its model and its announcement.
        Headset model;
        model.id = settings_.unattended.id;
        model.product = product;
        StationEvent found;
        found.kind = StationEvent::Kind::ImageFound;
        found.image = PlanImage(settings_.unattended.programFolder, model,
                                ImagePolicyOf(settings_.unattended.reinstall, settings_.unattended.allowOlder))
                          .facts;
        Emit(std::move(found));
    }
}

void Station::NoteImageChange(const Headset& headset) {
    const auto change = images_.NoteChange(headset);
    if (!change) return;
    StationEvent changed;
    changed.kind = StationEvent::Kind::ImageChanged;
    changed.image.fileName = change->fileName;
    changed.image.size = change->size;
    changed.text = change->text;
    Emit(std::move(changed));
}

void Station::Arrived(const std::string& port) {
    if (ended_) return;
    // Each session looks for its own headset among what arrived.
    for (auto& [key, run] : runs_)
        if (run.upgrade) run.upgrade->Arrived(port);
    RefreshAfterSettling();
}

void Station::Removed(const std::string& port) {
    if (ended_) return;
    for (auto& [key, run] : runs_)
        if (run.upgrade) run.upgrade->Removed(port);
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
    const auto headsets = settings_.list(settings_.unattended.id);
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
        if (known != entries_.end() && known->second.state == State::Handled && known->second.port != headset.port) {
            Drop(key);
            known = entries_.end();
        }
        if (known != entries_.end()) {
            if (known->second.state == State::Waiting) known->second = Entry{headset, State::Waiting, headset.port};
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
    if (stopping_ || ended_) return;
    const bool presentAtStart = settings_.scope == Scope::PresentAtStart;
    const std::size_t capacity = Parallel() ? settings_.parallel : 1;
    while (runs_.size() < capacity && !stopping_ && !ended_) {
        // No more are taken than the count leaves.
        if (settings_.count > 0 && tally_.Handled() + static_cast<int>(runs_.size()) >= settings_.count) return;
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
            if (presentAtStart && runs_.empty()) End();
            return;
        }
        StartRun(key);
    }
}

UpgradeSession::Settings Station::SessionSettings(const Headset& headset) const {
    UpgradeSession::Settings settings = StationRunSettings(settings_.unattended, headset, settings_.identity);
    settings.list = settings_.list;
    return settings;
}

void Station::StartRun(const std::string& key) {
    Entry& entry = entries_[key];
    entry.state = State::Taken;
    Run& run = runs_[key] = Run{};
    // A bench's images were checked at its start; a run's each session checks.
    if (settings_.scope != Scope::PresentAtStart) NoteImageChange(entry.headset);
    auto events = [this, key](const SessionEvent& event) { OnSessionEvent(key, event); };
    auto ended = [this, key](const HeadsetRun::Ending& ending) { OnRunEnded(key, ending); };
    if (Parallel()) {
        // The worker's session is this one's: the headset chosen here, by the same rule.
        WorkerSettings worker;
        worker.options = settings_.unattended;
        worker.serial = entry.headset.serial;
        worker.port = entry.headset.port;
        worker.identity = settings_.identity;
        auto started =
            WorkerRun::Start(worker, settings_.unattended.programFolder, settings_.worker, loop_, events, ended);
        if (auto* problem = std::get_if<std::string>(&started))
            return Tell(key, OutcomeOf(OutcomeKind::CannotRun, *problem));
        run.upgrade = std::move(std::get<std::unique_ptr<WorkerRun>>(started));
    } else {
        run.upgrade = std::make_unique<SessionRun>(library_, loop_, SessionSettings(entry.headset), events, ended);
    }
    run.upgrade->Begin();
}

void Station::TellUnseen(const std::string& key) {
    Run& run = runs_[key];
    run.pulledDuring = true;
    if (settings_.scope == Scope::PresentAtStart) TellGone(key);
    run.resultTold = true;
    PostEndSession(key, std::nullopt);
}

void Station::OnRunEnded(const std::string& key, const HeadsetRun::Ending& ending) {
    const auto at = runs_.find(key);
    if (at == runs_.end()) return;
    switch (ending.end) {
        case HeadsetRun::End::Released:
            return PostEndSession(key, at->second.unplug);
        case HeadsetRun::End::Unseen:
            return TellUnseen(key);
        case HeadsetRun::End::Stopped:
            // Stopped before its download began: it waits as it did.
            runs_.erase(at);
            entries_[key].state = State::Waiting;
            queue_.push_front(key);
            if (runs_.empty()) End();
            return;
        case HeadsetRun::End::Died: {
            if (!ending.historyProblem.empty()) {
                StationEvent notice = Of(key, StationEvent::Kind::Notice);
                notice.text = ending.historyProblem;
                Emit(std::move(notice));
            }
            at->second.pulledDuring = false;
            return Tell(key, ending.verdict);
        }
    }
}

void Station::OnSessionEvent(const std::string& key, const SessionEvent& event) {
    const auto at = runs_.find(key);
    if (ended_ || at == runs_.end() || at->second.resultTold) return;
    Run& run = at->second;
    switch (event.kind) {
        case SessionEvent::Kind::ImageChecked:
            run.image = event.image;
            break;
        case SessionEvent::Kind::Connected:
            // A first Connect that fails gets the session's own settling and
            // re-scan, for nodes that came late.
            if (event.connectResult != 1 && !run.connectRetried) {
                run.connectRetried = true;
                loop_.Post([this, key, alive = std::weak_ptr<bool>(alive_)] {
                    if (!alive.lock()) return;
                    const auto again = runs_.find(key);
                    if (again != runs_.end() && !again->second.resultTold) again->second.upgrade->Arrived({});
                });
                break;
            }
            if (event.connectResult != 1) {
                Tell(key, OutcomeOf(OutcomeKind::ConnectFailed, OneLine(event.libraryMessage)));
            } else {
                Emit(Of(key, StationEvent::Kind::Connected));
            }
            break;
        case SessionEvent::Kind::AccessDenied: {
            Headset denied = entries_[key].headset;
            denied.problems = event.denied;
            if (denied.RightsMissing()) {
                // Its nodes lost their rights since the listing: this user's
                // problem, told as such; it is taken again once re-plugged.
                run.resultTold = true;
                entries_[key].state = State::Handled;
                TellNoRights({denied});
                run.upgrade->Release();
                break;
            }
            Tell(key, OutcomeOf(OutcomeKind::NoAccess, denied.Reason()));
            break;
        }
        case SessionEvent::Kind::UpgradeStarted: {
            run.downloadStarted = loop_.Now();
            StationEvent started = Of(key, StationEvent::Kind::Started);
            if (run.image) started.image = *run.image;
            Emit(std::move(started));
            break;
        }
        case SessionEvent::Kind::Progress: {
            StationEvent progress = Of(key, StationEvent::Kind::Progress);
            progress.percent = event.percent;
            progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.Now() - run.downloadStarted);
            Emit(std::move(progress));
            break;
        }
        case SessionEvent::Kind::Finished:
            // The session watches the restart from its download's success on.
            if (event.outcome.Succeeded() && run.upgrade->RestartWatched()) {
                StationEvent restarting = Of(key, StationEvent::Kind::Restarting);
                restarting.restartWait = settings_.unattended.verifyTimeout;
                Emit(std::move(restarting));
            }
            break;
        case SessionEvent::Kind::Verdict: {
            // The session's verdict is the headset's, with the version it has now.
            const Outcome& verdict = event.outcome;
            const auto after =
                verdict.kind == OutcomeKind::UpToDate ? std::optional(event.headset.version) : verdict.VersionBack();
            // Back on another port, it is there now: not a headset plugged in anew.
            if (verdict.CameBack() && !verdict.restart->port.empty()) entries_[key].port = verdict.restart->port;
            run.pulledDuring = verdict.kind == OutcomeKind::Unplugged;
            run.restartUnchecked = verdict.kind == OutcomeKind::NotBack;
            Tell(key, verdict, after);
            break;
        }
        case SessionEvent::Kind::HistoryFailed: {
            StationEvent notice = Of(key, StationEvent::Kind::Notice);
            notice.text = event.problem;
            Emit(std::move(notice));
            break;
        }
        default:
            break;
    }
}

void Station::Tell(const std::string& key, const Outcome& verdict, std::optional<std::uint16_t> versionAfter) {
    Run& run = runs_[key];
    if (run.resultTold) return;
    run.resultTold = true;
    tally_.Count(key, verdict);
    Entry& entry = entries_[key];
    entry.state = State::Handled;
    StationEvent told;
    told.kind = StationEvent::Kind::Result;
    told.headset = entry.headset;
    told.verdict = verdict;
    told.versionAfter = versionAfter;
    told.tally = TallyNow();
    Emit(told);
    // The person is told to unplug the headset once its run has let it
    // go: the library here, or a worker once it has ended.
    told.kind = StationEvent::Kind::Unplug;
    run.unplug = std::move(told);
    if (run.upgrade)
        run.upgrade->Release();
    else
        PostEndSession(key, run.unplug);
}

void Station::PostEndSession(const std::string& key, std::optional<StationEvent> unplug) {
    loop_.Post([this, key, alive = std::weak_ptr<bool>(alive_), unplug = std::move(unplug)] {
        if (alive.lock()) EndSession(key, unplug);
    });
}

void Station::EndSession(const std::string& key, const std::optional<StationEvent>& unplug) {
    const auto at = runs_.find(key);
    if (at == runs_.end()) return;
    const bool pulledDuring = at->second.pulledDuring;
    const bool restartUnchecked = at->second.restartUnchecked;
    runs_.erase(at);
    // One pulled out during its download is out already.
    if (unplug && !pulledDuring) Emit(*unplug);
    // One that is gone (pulled during its download or its restart check,
    // or before its scan) is taken again when it is plugged in again; one
    // away in a restart that was not seen to end stays handled.
    bool present = false;
    if (const auto headsets = settings_.list(settings_.unattended.id))
        present = std::any_of(headsets->begin(), headsets->end(),
                              [&](const Headset& headset) { return KeyOf(headset) == key; });
    if (settings_.scope == Scope::Bench && (pulledDuring || (!present && !restartUnchecked))) Drop(key);
    StationEvent tally;
    tally.kind = StationEvent::Kind::Tally;
    tally.tally = TallyNow();
    Emit(std::move(tally));
    if (settings_.count > 0 && tally_.Handled() >= settings_.count && runs_.empty()) return End();
    if (stopping_) {
        // The others' downloads and restart checks run to their end, and
        // each worker's headset is told to be unplugged once it has ended.
        if (runs_.empty()) End();
        return;
    }
    // A headset plugged in again while its last session ran was not taken
    // then: the listing sees it now.
    Refresh();
}

void Station::Stop(int signal) {
    if (ended_) return;
    // Downloads and their restart checks run to their end; a worker that
    // has not begun its download starts none.
    bool busy = false;
    for (auto& [key, run] : runs_) {
        if (!run.Busy()) continue;
        busy = true;
        if (stopping_) continue;
        StationEvent stopping = Of(key, StationEvent::Kind::Stopping);
        stopping.signal = signal;
        Emit(std::move(stopping));
    }
    const bool waits = std::any_of(runs_.begin(), runs_.end(), [](const auto& run) {
        return run.second.upgrade && run.second.upgrade->EndsByItself();
    });
    if (!busy && !waits) return End();
    if (stopping_) return;
    stopping_ = true;
    for (auto& [key, run] : runs_)
        if (run.upgrade && !run.resultTold) run.upgrade->Stop(signal);
}

void Station::End() {
    if (ended_) return;
    ended_ = true;
    if (settings_.scope == Scope::PresentAtStart) {
        // Stopped: those taken that have no result yet and those after them.
        std::vector<std::string> notTaken;
        for (const auto& [key, run] : runs_)
            if (!run.resultTold) notTaken.push_back(key);
        for (const std::string& key : queue_)
            if (entries_.count(key) && entries_[key].state == State::Waiting &&
                std::find(notTaken.begin(), notTaken.end(), key) == notTaken.end())
                notTaken.push_back(key);
        for (const std::string& key : notTaken) {
            StationEvent event;
            event.kind = StationEvent::Kind::NotTaken;
            event.headset = entries_[key].headset;
            Emit(std::move(event));
        }
    }
    if (settleTimer_) loop_.Cancel(settleTimer_);
    settleTimer_ = 0;
    EndRuns();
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
