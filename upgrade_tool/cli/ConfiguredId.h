// What both commands check first: the roots of trust the run uses, the
// configuration file and the headset ids it names.
#pragma once

#include <optional>

#include "CliOutput.h"
#include "DeviceId.h"
#include "ProgramRoots.h"

// Nullopt, with the error line given, when, as root, one of the roots the
// run uses can be changed by another user (each is a warning for any other
// user, who goes on), or when the file is missing, cannot be read or names
// no device.
std::optional<DeviceId> ReadConfiguredId(CliOutput& out, RootsUsed used);
