// Requests to end the program: SIGTERM, SIGINT and SIGHUP (a session that
// ends, Ctrl+C) end it as Windows ends a session. Each top-level window is
// asked first with WM_QUERYENDSESSION; when none refuses, every window is
// closed (the dialog gets its cancel command and ends normally, so the
// device is released). A window that refuses stays open and closes itself
// once it can.
#pragma once

namespace platform {

// On the UI thread, once the Qt application exists. The program's entry
// point does it.
void CloseWindowsOnTerminationSignals();

}  // namespace platform
