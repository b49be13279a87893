/*
 * Brings termination signals to Qt's event loop through a pipe: the signal handler writes a byte,
 * and a notifier reads it and calls the registered function. The Qt application must exist first,
 * as it owns the notifier. Ending the session asks the windows for consent before closing them.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "platform/mfc_wnd.h"

namespace platform {
namespace {

// The signal handler writes the signal's number into the pipe; a socket
// notifier reads it on the UI thread.
int g_signalPipe[2] = {-1, -1};
std::function<void(int)> g_handler;

void OnTerminationSignal(int signal) {
    const char number = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &number, 1);
}

void EndSession() {
    bool refused = false;
    // SendMessage stands before the ||, so each window is asked even after one has refused.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (CWnd* wnd = CWnd::FromWidget(window)) refused = !wnd->SendMessage(WM_QUERYENDSESSION) || refused;
    if (!refused) QApplication::closeAllWindows();
}

}  // namespace

void WatchTerminationSignals(std::function<void(int signal)> handler) {
    g_handler = std::move(handler);
    // The pipe is made once; later calls only replace the handler.
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char number;
        // The read end does not block, so the loop stops when the pipe is empty.
        while (::read(g_signalPipe[0], &number, 1) > 0)
            if (g_handler) g_handler(number);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void CloseWindowsOnTerminationSignals() {
    WatchTerminationSignals([](int) { EndSession(); });
}

}  // namespace platform
