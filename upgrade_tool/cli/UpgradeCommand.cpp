// qelvaro-cli upgrade: what the command needs before the session runs (the
// configuration, the device library and its status channel), then the
// single upgrade of the one chosen headset (SingleUpgrade) with the
// command's face; with --all, the station's engine
// over the headsets present at the start, one after another.
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "ConfiguredId.h"
#include "DeviceLibrary.h"
#include "StationFace.h"
#include "UpgradeFace.h"
#include "VerdictOutput.h"

int WithDeviceLibrary(CliOutput& out, const std::function<int(DeviceId, DeviceLibrary&)>& run) {
    const auto id = ReadConfiguredId(out, RootsUsed::Everything);
    if (!id) return kStatusCannotRun;
    const LoadedLibrary loaded = LoadDeviceLibrary();
    if (const std::string problem = LibraryProblem(loaded); !problem.empty()) {
        out.Error(kStatusCannotRun, problem);
        return kStatusCannotRun;
    }
    // Without the channel the download's progress and result would not be
    // seen: nothing is tried.
    const StatusChannel channel = CreateStatusChannel();
    if (!channel.view) {
        out.Error(kStatusCannotRun, channel.problem);
        return kStatusCannotRun;
    }
    BoundLibrary library(loaded.entry, channel.view);
    return run(*id, library);
}

int RunUpgradeCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    const int status = WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        if (options.parallel > 0 && !options.all) {
            out.Error(kStatusUsage, "--parallel goes with --all: one named headset is upgraded alone");
            return static_cast<int>(kStatusUsage);
        }
        if (options.all) return StationFace(options, id, out, Station::Scope::PresentAtStart).Run(library, console);
        UpgradeFace face(options, id, out);
        return face.Run(library, console);
    });
    // A refusal before any session (the configuration, the library, the
    // options) is the run's verdict too: its last line says so.
    if (!options.all && !out.ResultTold()) {
        VerdictView view;
        view.errorTold = true;
        TellVerdict(out, OutcomeOf(OutcomeKind::CannotRun, out.LastError()), view);
    }
    return status;
}
