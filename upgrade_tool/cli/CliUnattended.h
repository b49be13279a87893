// The command's options as the core's unattended settings take them: the
// command's upgrade and a station's worker read them alike.
#pragma once

#include "CliOptions.h"
#include "DeviceId.h"
#include "SessionSettings.h"

// Everything but who records (program): the core's settings of each use set it.
UnattendedOptions UnattendedOptionsOf(const CliOptions& options, DeviceId id, ConsoleCapture* console);
