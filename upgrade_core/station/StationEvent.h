// What the station tells its face, on the station's loop thread, in the
// order things happened: one event per thing a person at the bench needs to
// see (a headset arrived, its upgrade, its result and what to do with it).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Headset.h"
#include "ImagePlan.h"
#include "Outcome.h"
#include "UpgradeHistory.h"

// The tally's class of a headset's verdict: done (it has the image, back
// from its restart when that was watched), up to date, or failed.
enum class TallyClass { Done, UpToDate, Failed };
inline TallyClass TallyClassOf(const Outcome& verdict) {
    if (verdict.kind == OutcomeKind::UpToDate) return TallyClass::UpToDate;
    return verdict.Succeeded() ? TallyClass::Done : TallyClass::Failed;
}
// "done", "up_to_date", "failed": the class in JSON.
inline const char* TallyClassName(TallyClass result) {
    switch (result) {
        case TallyClass::Done:
            return "done";
        case TallyClass::UpToDate:
            return "up_to_date";
        case TallyClass::Failed:
            break;
    }
    return "failed";
}

// The station's count of headsets handled since it started.
struct StationTally {
    int done = 0;      // upgraded, and back from their restart with the new version
    int upToDate = 0;  // left alone: the signed image announces their version
    int failed = 0;
    // Each headset handled, told apart as the station tells them (serial,
    // or port): its tries. A headset pulled during its download and
    // plugged in again is one headset with two tries.
    std::map<std::string, int> tries;
    int firstPass = 0;                     // headsets done or up to date at their first try
    std::chrono::milliseconds running{0};  // since the station started, as of this tally

    int Handled() const { return done + upToDate + failed; }
    int Headsets() const { return static_cast<int>(tries.size()); }
    // One try of the headset with this identity ended with verdict.
    void Count(const std::string& identity, const Outcome& verdict) {
        switch (TallyClassOf(verdict)) {
            case TallyClass::Done:
                ++done;
                break;
            case TallyClass::UpToDate:
                ++upToDate;
                break;
            case TallyClass::Failed:
                ++failed;
                break;
        }
        if (++tries[identity] == 1 && verdict.Succeeded()) ++firstPass;
    }
    // Headsets handled an hour over the time the station has run; none
    // before it has run a second.
    std::optional<double> PerHour() const {
        if (running < std::chrono::seconds(1)) return std::nullopt;
        return Headsets() * 3600'000.0 / static_cast<double>(running.count());
    }
};

struct StationEvent {
    enum class Kind {
        ImageFound,    // the start's check of one image of the program folder: image
        NoImage,       // the program folder holds no image at all: folder
        ImageChanged,  // an image's file changed since its last check: image (fileName), text (what changed)
        Waiting,       // the station waits for headsets of id
        Arrived,       // a headset arrived and waits for its turn: headset, interrupted
        Started,       // its upgrade started: headset, image
        Progress,      // headset, percent, elapsed
        Result,        // headset, verdict, versionAfter; tally counts it already
        Unplug,        // the person takes the headset out: headset, verdict, versionAfter
        Pulled,        // a headset was taken out: headset
        Stopping,      // a signal came during a download: the station ends after it (signal)
        Tally,         // tally, final on the station's end
        Notice,        // something the person should know, beside the headsets: text
        NoRights,      // this user cannot open a headset that arrived (headset, text: why); it is not taken
        KeyProblem,    // at the start, before the images: text, what in the key folders does not load
        Restarting,    // its download succeeded and its restart is awaited for up to restartWait: headset
        Connected,     // the headset taken is connected; its download starts next: headset
        // A run over the headsets present at its start (Station::Scope::PresentAtStart):
        ListingFailed,  // the headsets cannot be listed (udev); the run ends
        NonePresent,    // no headset of id is present at the start; the run ends
        NotTaken,       // the run was stopped before this headset's upgrade began: headset
        NotASlot,       // only slots: a headset arrived on a port that is no slot and is left alone: headset
    };
    using Result = TallyClass;

    Kind kind = Kind::Waiting;
    Headset headset;
    ImageFacts image;
    int percent = 0;
    std::chrono::milliseconds elapsed{0};      // Progress: since its download started
    std::chrono::milliseconds restartWait{0};  // Restarting: the longest its restart is awaited
    // Result, Unplug: the headset's one verdict, its session's (in this
    // process or a worker's), or the station's for what happened around
    // the session (gone before its turn, a worker that died or went silent).
    Outcome verdict;
    std::optional<std::uint16_t> versionAfter;  // Done, UpToDate: the version it has now
    Result Class() const { return TallyClassOf(verdict); }
    // Failed: why, one sentence without a final stop.
    std::string Cause() const { return OutcomeCause(verdict); }
    // At a bench with slots, where the headset is: "slot A", or "port 1-3"
    // off the slots; empty without slots or headset.
    std::string slot;
    std::string text;
    std::string folder;
    int signal = 0;
    int atOnce = 1;  // Waiting: how many headsets are upgraded at once
    StationTally tally;
    bool final = false;  // Tally: the station ends
    // Arrived: its last upgrade in the history, when it was interrupted.
    std::optional<HistoryRecord> interrupted;
};
