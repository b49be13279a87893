#include "platform/termination_signals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/mfc_wnd.h"

namespace platform {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

void EndSession() {
    bool refused = false;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (CWnd* wnd = CWnd::FromWidget(window)) refused = !wnd->SendMessage(WM_QUERYENDSESSION) || refused;
    if (!refused) QApplication::closeAllWindows();
}

}  // namespace

void CloseWindowsOnTerminationSignals() {
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        while (::read(g_signalPipe[0], &c, 1) > 0) {
        }
        EndSession();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace platform
