// The runs of qelvaro-cli's verbs (the verb table, CliVerbs.cpp, names
// them). Each runs under the Qt Core application object and returns the exit
// status.
#pragma once

#include <functional>

#include "CliOptions.h"
#include "CliOutput.h"
#include "DeviceId.h"

class ConsoleCapture;
class DeviceLibrary;

int RunListCommand(const CliOptions& options, CliOutput& out);
// check: what an upgrade would do to each headset present; it writes to none.
int RunCheckCommand(const CliOptions& options, CliOutput& out);
// history: the user's upgrade history file, read with the options' filter.
int RunHistoryCommand(const CliOptions& options, CliOutput& out);
// console: the library's console text, when it is taken from descriptor 1.
int RunUpgradeCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
// station: upgrade headset after headset as they are plugged in, until stopped.
int RunStationCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
// bench-worker: one headset's upgrade in a worker of the station.
int RunBenchWorkerCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
// What a command that upgrades needs first: the configured ids and the
// device library bound to a status channel of its own; run's status, or
// kStatusCannotRun with the error line said.
int WithDeviceLibrary(CliOutput& out, const std::function<int(DeviceId, DeviceLibrary&)>& run);
