// A termination signal as the user knows it, for verdicts and the faces.
#pragma once

#include <string>

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for one without a name.
std::string SignalName(int signal);
