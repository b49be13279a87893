// Requests to end the program: SIGTERM, SIGINT (Ctrl+C) and SIGHUP (a
// session or an ssh connection that ends). The signal handler only notes
// the signal; what the program does about it runs later on the UI thread,
// where it may touch windows.
#pragma once

#include <functional>

namespace platform {

// A windowed program ends as Windows ends a session. Each top-level window
// is asked first with WM_QUERYENDSESSION; when none refuses, every window is
// closed (the dialog gets its cancel command and ends normally, so the
// device is released). A window that refuses stays open and closes itself
// once it can. On the UI thread, once the Qt application exists; the
// program's entry point does it.
void CloseWindowsOnTerminationSignals();

// A program with its own answer (a command line tool): handler runs with the
// signal's number for every such signal from now on, in place of the above.
// Same thread and timing rules.
void WatchTerminationSignals(std::function<void(int signal)> handler);

}  // namespace platform
