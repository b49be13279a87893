// Texts both commands write.
#pragma once

#include <string>

#include "Outcome.h"
#include "SignalName.h"
#include "Utf8Text.h"

// The error line of a headset that cannot be opened, for the reason
// Headset::Reason gives, with advice for where the user is (AtTheSeat).
std::string NoAccessMessage(const std::string& reason);

// A table's column: "-" for an empty text, so that each line has every column.
std::string TextColumn(const std::string& text);

struct LoadedLibrary;
// Why the device library cannot serve, as the error line; empty when it can.
std::string LibraryProblem(const LoadedLibrary& library);

// A signal that came during a download: it is not stopped.
std::string StillRunningText(int signal);

// An outcome's cause and what to do, for one line.
std::string CauseAndAdvice(const Outcome& outcome);

// The line of a headset whose upgrade did not start, for the verdict.
std::string RefusalLine(const Outcome& verdict, const std::string& product);

// "1:05": seconds as minutes and seconds, for how long a download ran or has left.
std::string ClockText(double seconds);
