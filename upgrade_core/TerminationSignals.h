// Requests to end the program (SIGTERM, SIGINT, SIGHUP) for a program on
// Qt Core: the handler only notes the signal; the answer runs later on the
// thread that called WatchSignals, from its event loop.
#pragma once

#include <functional>

// From now on handler(signal) runs for every such signal; an empty handler
// stops the watch (the signals then end the program as by default).
void WatchTerminationSignalsOnLoop(std::function<void(int signal)> handler);
