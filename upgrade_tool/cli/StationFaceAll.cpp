// upgrade --all's lines of the engine's events: each headset's upgrade as
// the upgrade command tells one, after the headset's name, and the run's
// tally line at its end.
#include <cstdio>

#include "CliText.h"
#include "ExitStatus.h"
#include "ImageJson.h"
#include "StationFace.h"
#include "VerdictOutput.h"

// Works on a copy of statuses_, so a call leaves the run's record as it was and can be repeated. A
// signalled_ of 0 adds nothing; signal 2, for instance, adds kStatusSignalBase + 2 to the statuses
// to be combined.
int StationFace::RunStatus() const {
    std::vector<int> statuses = statuses_;
    if (signalled_) statuses.push_back(kStatusSignalBase + signalled_);
    return CombinedStatus(statuses);
}

// Turns each engine event into output and, where it bears on the exit status, an entry in
// statuses_. The serial and port are set before the switch, so what a case writes goes out under
// its own event's headset.
void StationFace::OnRunEvent(const StationEvent& event) {
    const std::string name = event.headset.Name();
    out_.SetEventFields({{"serial", QString::fromStdString(event.headset.serial)},
                         {"port", QString::fromStdString(event.headset.port)}});
    switch (event.kind) {
        case StationEvent::Kind::KeyProblem:
            out_.NoticeOnce(event.text);
            break;
        case StationEvent::Kind::ListingFailed:
            // Keeps the final Tally event from adding a line of zeros after the error; the status
            // pushed next still reaches RunStatus.
            nothingToDo_ = true;
            statuses_.push_back(kStatusCannotRun);
            out_.Error(kStatusCannotRun,
                       "the list of HID devices cannot be read (udev): check that /sys and /run/udev are available");
            break;
        case StationEvent::Kind::NonePresent:
            nothingToDo_ = true;
            statuses_.push_back(kStatusNoHeadset);
            out_.Error(kStatusNoHeadset, "no headset " + id_.Text() + " is plugged in: --all upgrades those present");
            break;
        // Leaves nothingToDo_ alone, unlike the two cases above, so the run still ends with its
        // tally line.
        case StationEvent::Kind::NoRights:
            // The user's rights to mend, in one line: no headset is failed for it.
            statuses_.push_back(kStatusCannotRun);
            out_.Error(kStatusCannotRun, NoAccessMessage(event.text));
            break;
        case StationEvent::Kind::Arrived:
            if (event.interrupted)
                out_.Notice(name + ": " + InterruptedRunText(*event.interrupted) + ": upgrading it again");
            break;
        case StationEvent::Kind::Connected: {
            // A fresh entry drops the percentage and the started mark of an earlier download under
            // the same name.
            downloads_[name] = Download{};
            TellConnected(out_, event.headset, name + ": ");
            break;
        }
        case StationEvent::Kind::Started:
            TellImage(out_, event.image, name + ": ");
            downloads_[name].started = true;
            // The clock has to run before ShowProgress reads its elapsed time.
            downloads_[name].clock.start();
            // With no name remembered, ShowProgress begins a new progress line even if this
            // headset's was the last one shown.
            progressOf_.clear();
            ShowProgress(name, 0);
            break;
        case StationEvent::Kind::Progress:
            ShowProgress(name, event.percent);
            break;
        case StationEvent::Kind::Result:
            OnRunResult(event);
            break;
        case StationEvent::Kind::Stopping:
            out_.Notice(StillRunningText(event.signal) + " The headsets after it are not upgraded.");
            break;
        // Adds no status of its own: the stop counts in RunStatus through signalled_.
        case StationEvent::Kind::NotTaken:
            out_.Line(name + ": not upgraded, the command was stopped");
            break;
        case StationEvent::Kind::Notice:
            out_.Notice(name + ": " + event.text);
            break;
        case StationEvent::Kind::Tally:
            // Tallies told during the run are passed over; only the final one is printed.
            if (!event.final || nothingToDo_) break;
            {
                // The tally is the whole run's, so it must not carry a headset's serial and port.
                out_.SetEventFields({});
                // 83460 ms become 83.46 in the JSON event and "83.5 s" in the line.
                const double seconds = static_cast<double>(runClock_.elapsed()) / 1000.0;
                char took[32];
                std::snprintf(took, sizeof took, "%.1f s", seconds);
                const StationTally& tally = event.tally;
                out_.Line("upgrade --all ended: " + std::to_string(tally.done) + " done, " +
                          std::to_string(tally.upToDate) + " up to date, " + std::to_string(tally.failed) +
                          " failed in " + took);
                out_.Event("tally", {{"done", tally.done},
                                     {"up_to_date", tally.upToDate},
                                     {"failed", tally.failed},
                                     {"seconds", seconds}});
            }
            break;
        default:
            break;
    }
}

// The percentage shown never falls within one download: 35 told after 40 still shows 40. The time
// passed on is from this headset's own clock, so parallel downloads don't mix.
void StationFace::ShowProgress(const std::string& name, int percent) {
    Download& download = downloads_[name];
    download.highest = std::max(download.highest, percent);
    if (progressOf_ != name) {
        out_.NewProgress(name);
        progressOf_ = name;
    }
    out_.Progress(download.highest, static_cast<double>(download.clock.elapsed()) / 1000.0);
}

void StationFace::OnRunResult(const StationEvent& event) {
    const std::string name = event.headset.Name();
    const Outcome& verdict = event.verdict;
    // The reference stays good through ShowProgress, which looks up the same map: std::map keeps
    // its elements in place.
    Download& download = downloads_[name];
    VerdictView view;
    view.headset = event.headset;
    view.label = name + ": ";
    view.downloaded = download.started;
    // Null in the JSON when the event has no version.
    view.resultFields["version_after"] =
        event.versionAfter ? QJsonValue(QString::fromStdString(VersionText(*event.versionAfter))) : QJsonValue();
    // A successful download has taken the whole image, whatever the last
    // progress said.
    if (download.started) ShowProgress(name, verdict.Succeeded() || verdict.restart ? 100 : download.highest);
    // Cleared only after view.downloaded has taken it, so a later result without a new Started
    // event doesn't count as downloaded.
    download.started = false;
    statuses_.push_back(TellVerdict(out_, verdict, view));
}
