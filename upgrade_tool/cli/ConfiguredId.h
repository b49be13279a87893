// What both commands check first: the configuration file and the headset
// ids it names.
#pragma once

#include <optional>

#include "CliOutput.h"
#include "DeviceId.h"

// Nullopt, with the error line given, when the file is missing, cannot be
// read or names no device.
std::optional<DeviceId> ReadConfiguredId(CliOutput& out);
