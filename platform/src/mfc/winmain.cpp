// The program entry point: the Qt application, then the one application
// object's InitInstance, as MFC's own entry runs it.
#include <QApplication>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/mfc_app.h"
#include "platform/resources.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

// A request to end the program (SIGTERM, SIGINT, SIGHUP: a session that
// ends, Ctrl+C) closes its windows, as Windows closes them when a session
// ends: the dialog gets its cancel command and ends normally, so the device
// is released and the status channel removed.
void CloseWindowsOnTerminationSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        while (::read(g_signalPipe[0], &c, 1) > 0) {
        }
        QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // CP_ACP is the locale's code set.
    std::setlocale(LC_ALL, "");
    QApplication qtApplication(argc, argv);
    const platform::VersionResource& version = platform::ApplicationResources().version;
    if (version.productName) QApplication::setApplicationName(QString::fromWCharArray(version.productName));
    if (version.productVersion) QApplication::setApplicationVersion(QString::fromWCharArray(version.productVersion));
    if (version.desktopFileName) QGuiApplication::setDesktopFileName(QString::fromWCharArray(version.desktopFileName));
    CloseWindowsOnTerminationSignals();

    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fputs("no application object\n", stderr);
        return 1;
    }
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
