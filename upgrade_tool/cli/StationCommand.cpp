// qelvaro-cli station: the core's station with the command's face, once
// the configuration and the device library are there.
#include "CliCommands.h"
#include "StationFace.h"

int RunStationCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        StationFace face(options, id, out);
        return face.Run(library, console);
    });
}
