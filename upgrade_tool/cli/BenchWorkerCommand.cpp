// qelvaro-cli bench-worker: one headset's upgrade for a station that runs
// several at once (Station, BenchWorker), on the station's settings. The
// station starts it; it reads the station's notices on standard input and
// writes its lines on standard output.
#include <unistd.h>

#include "BenchWorker.h"
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliUnattended.h"
#include "QtEventLoop.h"
#include "UpgradeSession.h"

int RunBenchWorkerCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    if (options.port.empty()) {
        out.Error(kStatusUsage, "bench-worker takes the headset's --port");
        return kStatusUsage;
    }
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        UnattendedOptions unattended = UnattendedOptionsOf(options, id, console);
        unattended.program = options.program;
        unattended.lot = options.lot;
        UpgradeSession::Settings settings = BenchWorkerSettings(unattended, options.port, options.imageFd);
        QtEventLoop loop;
        return RunBenchWorker(library, loop, std::move(settings), STDIN_FILENO, out.fd());
    });
}
