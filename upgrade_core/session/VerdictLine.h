// An upgrade's verdict as one line for the logs support reads (the window's
// event log and console log): "upgrade successful: ..." or "upgrade failed:
// ..." with its cause, and for a checked restart what it showed.
#pragma once

#include <string>

#include "Outcome.h"

std::string VerdictLine(const Outcome& verdict);
