// Texts both commands write.
#pragma once

#include <string>

#include "Utf8Text.h"

// "SIGINT", "SIGTERM", "SIGHUP": a termination signal as the user knows it.
std::string SignalName(int signal);

// The error line of a headset that cannot be opened, for the reason
// Headset::Reason gives, with advice for where the user is (AtTheSeat).
std::string NoAccessMessage(const std::string& reason);

// A table's column: "-" for an empty text, so that each line has every column.
std::string TextColumn(const std::string& text);

// "1:05": seconds as minutes and seconds, for how long a download ran or has left.
std::string ClockText(double seconds);
