// The commands of qelvaro-cli. Both run under the Qt Core application
// object and return the exit status.
#pragma once

#include "CliOptions.h"
#include "CliOutput.h"

class ConsoleCapture;

int RunListCommand(CliOutput& out);
// history: the user's upgrade history file, read with the options' filter.
int RunHistoryCommand(const CliOptions& options, CliOutput& out);
// console: the library's console text, when it is taken from descriptor 1.
int RunUpgradeCommand(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
