// qelvaro-cli upgrade: what the command needs before the session runs (the
// configuration, the device library and its status channel), then the
// session itself with the command's face; with --all, one session after
// another, one for each headset present at the start.
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "ConfiguredId.h"
#include "DeviceLibrary.h"
#include "ExitStatus.h"
#include "HeadsetListing.h"
#include "StationEvent.h"
#include "UpgradeFace.h"
#include "platform/termination_signals.h"

namespace {

// Why the library cannot serve, as the error line; empty when it can.
std::string LibraryProblem(const LoadedLibrary& library) {
    const std::string path = DeviceLibraryPath();
    if (!library.module)
        return "the device library " + path +
               " is missing or cannot be loaded: reinstall qelvaro (the library belongs beside qelvaro-cli)";
    if (const char* missing = library.entry.FirstMissing())
        return "the device library " + path + " has no entry point " + missing +
               ": it does not belong to this program; reinstall qelvaro";
    return {};
}

// Every headset of id plugged in now, one after another: one session each,
// chosen by its port (and serial), made once the one before has ended and
// is gone. The list is made once, here: a headset plugged in later waits for
// the next run.
int UpgradeAll(const CliOptions& options, DeviceId id, DeviceLibrary& library, CliOutput& out,
               ConsoleCapture* console) {
    auto headsets = ListHeadsets(id);
    if (!headsets) {
        out.Error(kStatusCannotRun,
                  "the list of HID devices cannot be read (udev): check that /sys and /run/udev are available");
        return kStatusCannotRun;
    }
    if (headsets->empty()) {
        out.Error(kStatusNoHeadset, "no headset " + id.Text() + " is plugged in: --all upgrades those present");
        return kStatusNoHeadset;
    }
    QElapsedTimer clock;
    clock.start();
    StationTally tally;  // the run's count, told at its end
    std::vector<int> statuses;
    // Headsets this user cannot open are the user's rights to mend: one line
    // says what to do, and none of them counts as a failed upgrade.
    const auto denied = std::stable_partition(headsets->begin(), headsets->end(),
                                              [](const Headset& headset) { return !headset.RightsMissing(); });
    if (denied != headsets->end()) {
        const auto more = std::distance(denied, headsets->end()) - 1;
        out.Error(
            kStatusCannotRun,
            NoAccessMessage(denied->Reason() + (more > 0 ? " (and " + std::to_string(more) + " more headsets)" : "")));
        statuses.push_back(kStatusCannotRun);
        tally.failed += static_cast<int>(std::distance(denied, headsets->end()));
        headsets->erase(denied, headsets->end());
    }
    for (auto at = headsets->begin(); at != headsets->end(); ++at) {
        const Headset& headset = *at;
        out.SetEventFields(
            {{"serial", QString::fromStdString(headset.serial)}, {"port", QString::fromStdString(headset.port)}});
        const auto now = ListHeadsets(id);
        const bool present = now && std::any_of(now->begin(), now->end(),
                                                [&](const Headset& h) { return h.Fits(headset.serial, headset.port); });
        if (!present) {
            out.Line(headset.Name() + ": gone before its turn");
            out.Event("result", {{"ok", false}, {"outcome", "gone"}, {"cause", "gone before its turn"}});
            out.Error(kStatusGoneBeforeItsTurn, headset.Name() +
                                                    " was unplugged before its turn: plug it in again and upgrade it "
                                                    "with --serial or --port (list shows them)");
            statuses.push_back(kStatusGoneBeforeItsTurn);
            ++tally.failed;
            continue;
        }
        CliOptions one = options;
        one.all = false;
        one.serial = headset.serial;
        one.port = headset.port;
        // Its session ends, and ReleaseDev is called, before Run returns.
        UpgradeFace face(one, id, out, headset.Name());
        statuses.push_back(face.Run(library, console));
        const std::optional<OutcomeKind> verdict = face.Verdict();
        if (verdict == OutcomeKind::Successful)
            ++tally.done;
        else if (verdict == OutcomeKind::UpToDate)
            ++tally.upToDate;
        else if (verdict)
            ++tally.failed;
        // A signal ends the run: at once while waiting, else once the
        // running upgrade has ended.
        if (const int signal = face.Signalled()) {
            statuses.push_back(kStatusSignalBase + signal);
            for (auto next = at + 1; next != headsets->end(); ++next)
                out.Line(next->Name() + ": not upgraded, the command was stopped");
            break;
        }
    }
    platform::WatchTerminationSignals({});
    out.SetEventFields({});
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    out.Line("upgrade --all ended: " + std::to_string(tally.done) + " done, " + std::to_string(tally.upToDate) +
             " up to date, " + std::to_string(tally.failed) + " failed in " + took);
    out.Event("tally",
              {{"done", tally.done}, {"up_to_date", tally.upToDate}, {"failed", tally.failed}, {"seconds", seconds}});
    return CombinedStatus(statuses);
}

}  // namespace

int WithDeviceLibrary(CliOutput& out, const std::function<int(DeviceId, DeviceLibrary&)>& run) {
    const auto id = ReadConfiguredId(out, RootsUsed::Everything);
    if (!id) return kStatusCannotRun;
    const LoadedLibrary loaded = LoadDeviceLibrary();
    if (const std::string problem = LibraryProblem(loaded); !problem.empty()) {
        out.Error(kStatusCannotRun, problem);
        return kStatusCannotRun;
    }
    const StatusChannel channel = CreateStatusChannel();
    BoundLibrary library(loaded.entry, channel.view);
    return run(*id, library);
}

int RunUpgradeCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        if (options.all) return UpgradeAll(options, id, library, out, console);
        UpgradeFace face(options, id, out);
        return face.Run(library, console);
    });
}
