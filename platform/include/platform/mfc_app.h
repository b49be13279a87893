// The application object. A program has exactly one, a static object; the
// layer's entry point (platform_winmain) hands it the command line
// (ReadCommandLine), makes the Qt application, runs its InitInstance, and
// then its Run (message loop) only when InitInstance returned TRUE.
#pragma once

#include "mfc_message_map.h"
#include "mfc_wnd.h"
#include "win32_types.h"

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    // The program's arguments (argv[0] is the program), before the Qt
    // application exists: nothing here may touch the display. Returns
    // kRunUserInterface to go on, or the status the program ends with at
    // once (--help, --version, a usage error). The base takes no argument.
    static constexpr int kRunUserInterface = -1;
    virtual int ReadCommandLine(int argc, char** argv);

    // The first call in a process returns TRUE; every later call returns
    // FALSE, so an application starts its user interface only once.
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    HICON LoadIcon(UINT id) const;
    // Kept for the record: settings are not stored on this platform.
    void SetRegistryKey(LPCWSTR registryKey);

    afx_msg void OnHelp();  // no help system here: does nothing

    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszRegistryKey = nullptr;

    DECLARE_MESSAGE_MAP()
};

class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(LPCWSTR appName = nullptr) : CWinApp(appName) {}
};

CWinApp* AfxGetApp();
// No ActiveX controls on this platform: nothing to enable.
void AfxEnableControlContainer();
