#include "TavrelApp.h"

#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ConsoleLog.h"
#include "TavrelDlg.h"
#include "TerminalText.h"
#include "WindowOptions.h"
#include "res/version.h"

BEGIN_MESSAGE_MAP(CTavrelApp, CWinAppEx)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CTavrelApp::CTavrelApp() = default;

CTavrelApp::~CTavrelApp() = default;

int CTavrelApp::ReadCommandLine(int argc, char** argv) {
    const WindowOptions options = ParseWindowOptions({argv + 1, argv + argc});
    switch (options.action) {
        case WindowOptions::Action::Help:
            std::printf("%s\n%s", kWindowUsage, kWindowHelp);
            return kExitOk;
        case WindowOptions::Action::Version:
            std::printf("qelvaro %s\n", QELVARO_VERSION_TEXT);
            return kExitOk;
        case WindowOptions::Action::UsageError:
            std::fprintf(stderr, "qelvaro: %s\n%s", EscapedForTerminal(options.error).c_str(), kWindowUsage);
            return kExitUsage;
        case WindowOptions::Action::Run:
            break;
    }
    int destination = -1;
    if (options.consoleFile == "-") {
        destination = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else if (!options.consoleFile.empty()) {
        destination = ::open(options.consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (destination < 0) {
            std::fprintf(stderr, "qelvaro: cannot write the console file %s: %s\n",
                         EscapedForTerminal(options.consoleFile).c_str(), std::strerror(errno));
            return kExitCannotCreate;
        }
    } else {
        std::string path, problem;
        destination = OpenConsoleLog(path, problem);
        // The window runs all the same; the text is not kept.
        if (destination < 0) std::fprintf(stderr, "qelvaro: %s\n", EscapedForTerminal(problem).c_str());
    }
    m_console = ConsoleCapture::TakeStandardOutput(destination);
    return kRunUserInterface;
}

int CTavrelApp::ExitInstance() {
    m_console.reset();
    return CWinAppEx::ExitInstance();
}

BOOL CTavrelApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    // The base refuses a second start in one process: one dialog, one
    // status channel owner.
    if (!CWinAppEx::InitInstance()) return FALSE;

    // Qt's own work for the window runs in its global thread pool, which
    // keeps a thread (and its event descriptor) per core once used; two
    // serve one small dialog, and a window left open for days stays flat.
    QThreadPool::globalInstance()->setMaxThreadCount(2);

    AfxEnableControlContainer();
    SetRegistryKey(L"Local AppWizard-Generated Applications");

    CTavrelDlg dlg;
    dlg.UseConsole(m_console.get());
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The dialog object ends here; nothing may point at it afterwards.
    m_pMainWnd = nullptr;
    return FALSE;
}
