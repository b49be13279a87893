// What the station tells its face, on the station's loop thread, in the
// order things happened: one event per thing a person at the bench needs to
// see (a headset arrived, its upgrade, its result and what to do with it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Headset.h"
#include "ImagePlan.h"
#include "UpgradeHistory.h"

// The station's count of headsets handled since it started.
struct StationTally {
    int done = 0;      // upgraded, and back from their restart with the new version
    int upToDate = 0;  // left alone: the signed image announces their version
    int failed = 0;

    int Handled() const { return done + upToDate + failed; }
};

struct StationEvent {
    enum class Kind {
        ImageFound,    // the start's check of one image of the program folder: image
        NoImage,       // the program folder holds no image at all: folder
        ImageChanged,  // an image's file changed since its last check: image (fileName), text (what changed)
        Waiting,       // the station waits for headsets of id
        Arrived,       // a headset arrived and waits for its turn: headset, interrupted
        Started,       // its upgrade started: headset, image
        Progress,      // headset, percent
        Result,        // headset, result, cause, versionAfter; tally counts it already
        Unplug,        // the person takes the headset out: headset, result, cause, versionAfter
        Pulled,        // a headset was taken out: headset
        Stopping,      // a signal came during a download: the station ends after it (signal)
        Tally,         // tally, final on the station's end
        Notice,        // something the person should know, beside the headsets: text
        NoRights,      // this user cannot open a headset that arrived (headset, text: why); it is not taken
        KeyProblem,    // at the start, before the images: text, what in the key folders does not load
    };
    enum class Result { Done, UpToDate, Failed };

    Kind kind = Kind::Waiting;
    Headset headset;
    ImageFacts image;
    int percent = 0;
    Result result = Result::Done;
    std::string cause;                          // Failed: why, one sentence without a final stop
    std::optional<std::uint16_t> versionAfter;  // Done, UpToDate: the version it has now
    std::string text;
    std::string folder;
    int signal = 0;
    StationTally tally;
    bool final = false;  // Tally: the station ends
    // Arrived: its last upgrade in the history, when it was interrupted.
    std::optional<HistoryRecord> interrupted;
};

// "A1", or "the headset on 1-3" for one without a serial: how the station
// names a headset to the person at the bench.
std::string StationLabel(const Headset& headset);
