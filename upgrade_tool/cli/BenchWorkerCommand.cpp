// qelvaro-cli bench-worker: one headset's upgrade for a station that runs
// several at once (Station, BenchWorker), on the station's settings. The
// station starts it; it reads the station's notices on standard input and
// writes its lines on standard output.
#include <unistd.h>

#include "BenchWorker.h"
#include "CliCommands.h"
#include "CliStatus.h"
#include "ExeFolder.h"
#include "NumberText.h"
#include "QtEventLoop.h"
#include "UpgradeSession.h"
#include "Utf8Text.h"

int RunBenchWorkerCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console) {
    if (options.port.empty()) {
        out.Error(kStatusUsage, "bench-worker takes the headset's --port");
        return kStatusUsage;
    }
    return WithDeviceLibrary(out, [&](DeviceId id, DeviceLibrary& library) {
        ImagePolicy policy;
        policy.reinstall = options.reinstall;
        policy.allowOlder = options.allowOlder;
        UpgradeSession::Settings settings =
            UpgradeSession::Unattended(id, GetExeFolder(), policy, std::chrono::seconds(options.verifySeconds),
                                       ParseIndex(Wide(options.index)), options.program);
        // At a bench the headset is its port.
        settings.port = options.port;
        settings.identity = IdentityRule::Port;
        settings.console = console;
        settings.waitWhileBusy = true;
        settings.imageFd = options.imageFd;
        settings.lot = options.lot;
        QtEventLoop loop;
        return RunBenchWorker(library, loop, std::move(settings), STDIN_FILENO, out.fd());
    });
}
