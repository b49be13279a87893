/*
 * Answers termination signals by asking the top-level windows first and closing them all only when
 * none refuses.
 */
#include "platform/end_session.h"

#include <QApplication>

#include "platform/mfc_wnd.h"
#include "platform/termination_signals.h"

namespace platform {
namespace {

void EndSession() {
    bool refused = false;
    // SendMessage stands before the || so that later windows are still asked after a refusal.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (CWnd* wnd = CWnd::FromWidget(window)) refused = !wnd->SendMessage(WM_QUERYENDSESSION) || refused;
    if (!refused) QApplication::closeAllWindows();
}

}  // namespace

void CloseWindowsOnTerminationSignals() {
    WatchTerminationSignals([](int) { EndSession(); });
}

}  // namespace platform
