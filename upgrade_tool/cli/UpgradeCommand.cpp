// qelvaro-cli upgrade: what the command needs before the session runs (the
// configuration, the device library and its status channel), then the
// session itself with the command's face; with --all, the station's engine
// over the headsets present at the start, one after another.
#include "CliCommands.h"
#include "CliStatus.h"
#include "ConfiguredId.h"
#include "DeviceLibrary.h"
#include "StationFace.h"
#include "UpgradeFace.h"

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

}  // namespace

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
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        if (options.all) return StationFace(options, id, out, Station::Scope::PresentAtStart).Run(library, console);
        UpgradeFace face(options, id, out);
        return face.Run(library, console);
    });
}
