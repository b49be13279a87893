/*
 * Carries the parsed command line over into the core's settings, adding the headset's id, the
 * program's folder and the console capture that the caller hands in.
 */
#include "CliUnattended.h"

#include "ExeFolder.h"
#include "NumberText.h"
#include "Utf8Text.h"

UnattendedOptions UnattendedOptionsOf(const CliOptions& options, DeviceId id, ConsoleCapture* console) {
    UnattendedOptions unattended;
    unattended.id = id;
    unattended.programFolder = GetExeFolder();
    unattended.reinstall = options.reinstall;
    unattended.allowOlder = options.allowOlder;
    unattended.verifyTimeout = std::chrono::seconds(options.verifySeconds);
    unattended.index = ParseIndex(Wide(options.index));
    unattended.lot = options.lot;
    unattended.console = console;
    return unattended;
}
