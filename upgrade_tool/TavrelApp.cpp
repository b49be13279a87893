#include "TavrelApp.h"

#include "TavrelDlg.h"

BEGIN_MESSAGE_MAP(CTavrelApp, CWinAppEx)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CTavrelApp::CTavrelApp() = default;

CTavrelApp::~CTavrelApp() = default;

BOOL CTavrelApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    // The base refuses a second start in one process: one dialog, one
    // status channel owner.
    if (!CWinAppEx::InitInstance()) return FALSE;

    AfxEnableControlContainer();
    SetRegistryKey(L"Local AppWizard-Generated Applications");

    CTavrelDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The dialog object ends here; nothing may point at it afterwards.
    m_pMainWnd = nullptr;
    return FALSE;
}
