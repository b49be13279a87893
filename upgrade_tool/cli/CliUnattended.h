// The command's options as the core's unattended settings take them: the
// command's upgrade and a station's worker read them alike.
#pragma once

#include "CliOptions.h"
#include "DeviceId.h"
#include "SessionSettings.h"

// Everything but who records (program), which each verb sets.
UnattendedOptions UnattendedOptionsOf(const CliOptions& options, DeviceId id, ConsoleCapture* console);
