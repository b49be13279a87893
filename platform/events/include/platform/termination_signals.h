// Requests to end the program: SIGTERM, SIGINT (Ctrl+C) and SIGHUP (a
// session or an ssh connection that ends). The signal handler only notes the
// signal; the answer runs later from the Qt event loop of the thread that
// started the watch, where it may touch what that thread owns (the window's
// widgets, the command's session).
#pragma once

#include <functional>

namespace platform {

// From now on handler(signal) runs for every such signal, in place of any
// handler before; an empty handler ends the watch, and the signals then end
// the program as by default. Once the Qt application exists: the watch ends
// with it at the latest.
void WatchTerminationSignals(std::function<void(int signal)> handler);

}  // namespace platform
