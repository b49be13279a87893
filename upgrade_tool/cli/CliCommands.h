// The two commands of qelvaro-cli. Both need the Qt application object
// (the upgrade runs the dialog offscreen) and return the exit status.
#pragma once

#include "CliOptions.h"
#include "CliOutput.h"

int RunListCommand(CliOutput& out);
int RunUpgradeCommand(const CliOptions& options, CliOutput& out);
