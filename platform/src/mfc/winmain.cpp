// The program entry point: the command line to the one application object,
// the Qt application, then the application object's InitInstance, as MFC's
// own entry runs it.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "platform/end_session.h"
#include "platform/mfc_app.h"
#include "platform/resources.h"

int main(int argc, char** argv) {
    // CP_ACP is the locale's code set.
    std::setlocale(LC_ALL, "");
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fputs("no application object\n", stderr);
        return 1;
    }
    // Before the Qt application: --help needs no display.
    if (const int status = app->ReadCommandLine(argc, argv); status != CWinApp::kRunUserInterface) return status;

    QApplication qtApplication(argc, argv);
    const platform::VersionResource& version = platform::ApplicationResources().version;
    if (version.productName) QApplication::setApplicationName(QString::fromWCharArray(version.productName));
    if (version.productVersion) QApplication::setApplicationVersion(QString::fromWCharArray(version.productVersion));
    if (version.desktopFileName) QGuiApplication::setDesktopFileName(QString::fromWCharArray(version.desktopFileName));
    platform::CloseWindowsOnTerminationSignals();

    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
