// A windowed program ends as Windows ends a session when it is asked to end
// (SIGTERM, SIGINT, SIGHUP: platform/termination_signals.h). Each top-level
// window is asked first with WM_QUERYENDSESSION; when none refuses, every
// window is closed (the dialog gets its cancel command and ends normally, so
// the device is released). A window that refuses stays open and closes
// itself once it can.
#pragma once

namespace platform {

// On the UI thread, once the Qt application exists; the program's entry
// point does it.
void CloseWindowsOnTerminationSignals();

}  // namespace platform
