// qelvaro-cli bench-worker: one headset's upgrade for a station that runs
// several at once (Station, BenchWorker). The station starts it for a
// port, with the session's settings as the first line on standard input,
// where its notices follow; it writes its lines on standard output. Its
// folder, its configuration and its console file are its own.
#include <unistd.h>

#include "BenchWorker.h"
#include "CliCommands.h"
#include "CliStatus.h"
#include "ExeFolder.h"
#include "QtEventLoop.h"

int RunBenchWorkerCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    if (options.port.empty()) {
        out.Error(kStatusUsage, "bench-worker takes the headset's --port");
        return kStatusUsage;
    }
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        UnattendedOptions own;
        own.id = id;
        own.programFolder = GetExeFolder();
        own.console = console;
        QtEventLoop loop;
        return RunBenchWorker(library, loop, own, options.port, STDIN_FILENO, out.fd());
    });
}
