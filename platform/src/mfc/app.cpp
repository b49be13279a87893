/*
 * Holds the process's single application object and its start, run and exit steps. The constructor
 * publishes the object for AfxGetApp and the destructor withdraws it; Run enters the Qt event loop
 * and then returns the exit code from ExitInstance.
 */
#include "platform/mfc_app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <QApplication>

#include "platform/resources.h"
#include "platform/win32_debug.h"

namespace {
CWinApp* g_app = nullptr;
std::atomic<bool> g_instanceStarted{false};
}  // namespace

CWinApp* AfxGetApp() { return g_app; }

void AfxEnableControlContainer() {}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName) {
    if (g_app) {
        std::fputs("CWinApp: a program has one application object only\n", stderr);
        std::abort();
    }
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

int CWinApp::ReadCommandLine(int, char**) { return kRunUserInterface; }

BOOL CWinApp::InitInstance() {
    // exchange returns the old value, so the first call gets false and goes on. The flag is not
    // cleared again, even if the application object is replaced.
    if (g_instanceStarted.exchange(true)) {
        OutputDebugStringA("InitInstance refused: the application has started once in this process");
        return FALSE;
    }
    return TRUE;
}

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
    // Without a Qt application there is no loop to run, and Run goes straight to ExitInstance.
    if (QCoreApplication::instance()) QCoreApplication::exec();
    return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const { return platform::LoadIconResource(id); }

void CWinApp::SetRegistryKey(LPCWSTR registryKey) { m_pszRegistryKey = registryKey; }

void CWinApp::OnHelp() { OutputDebugStringA("Help requested; this platform has no help viewer"); }
