// The two commands of qelvaro-cli. Both run under the Qt Core application
// object and return the exit status.
#pragma once

#include "CliOptions.h"
#include "CliOutput.h"

class ConsoleCapture;

int RunListCommand(CliOutput& out);
// console: the library's console text, when it is taken from descriptor 1.
int RunUpgradeCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
