// The probe dialog's template, message maps and the test program's
// resource table.
#include "probe_dialog.h"

#include <QApplication>
#include <QElapsedTimer>

#include "platform/resources.h"

// Supplies what the probe classes need at run time: the application object, the maps that route
// messages to their handlers, and the dialog template. The template reaches the platform layer
// through ApplicationResources, which lists it under the same IDD_PROBE that CProbeDlg hands to
// CDialog. WaitUntil lets a test keep events flowing while it waits for a handler's effect.
CProbeApp theProbeApp;

BEGIN_MESSAGE_MAP(CProbeApp, CWinApp)
    ON_COMMAND(ID_HELP, &CProbeApp::OnHelpProbe)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CProbeDlg, CDialog)
    ON_BN_CLICKED(IDC_P_BUTTON, &CProbeDlg::OnButton)
    ON_BN_CLICKED(IDC_P_BUTTON, &CProbeDlg::OnButtonSecond)  // never reached: the first entry wins
    ON_WM_TIMER()
    ON_MESSAGE(WM_APP, &CProbeDlg::OnApp)
    ON_WM_DEVICECHANGE()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

namespace {

using platform::ControlKind;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The first two tab stops cannot take the focus, one being hidden and the other disabled, so a
// search for the first usable one must pass both and end at IDC_P_BUTTON. The hidden item spells
// out WS_CHILD because kChild would add WS_VISIBLE.
constexpr platform::DialogItemTemplate kItems[] = {
    {ControlKind::PushButton, IDC_P_HIDDEN, L"Hidden", 4, 4, 40, 14, WS_CHILD | WS_TABSTOP, 0},
    {ControlKind::Edit, IDC_P_EDIT_OFF, L"", 4, 22, 40, 12, kChild | WS_TABSTOP | WS_BORDER | WS_DISABLED, 0},
    {ControlKind::PushButton, IDC_P_BUTTON, L"Press", 50, 4, 40, 14, kChild | WS_TABSTOP, 0},
    {ControlKind::Edit, IDC_P_EDIT, L"edit text", 50, 22, 60, 12, kChild | WS_TABSTOP | WS_BORDER, 0},
    {ControlKind::Static, IDC_P_STATIC, L"Static text that is long enough", 4, 40, 120, 10, kChild | SS_LEFT, 0},
    {ControlKind::ListBox, IDC_P_LIST, L"", 4, 54, 60, 30, kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL, 0},
    {ControlKind::ProgressBar, IDC_P_PROGRESS, L"", 70, 54, 60, 10, kChild | WS_BORDER, 0},
};

constexpr platform::DialogTemplate kProbe{IDD_PROBE,
                                          0,
                                          0,
                                          140,
                                          90,
                                          L"Probe",
                                          9,
                                          L"Microsoft Sans Serif",
                                          DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                                          0,
                                          kItems};

// A further dialog needs its entry here to be part of the resource table.
const platform::DialogTemplate* const kDialogs[] = {&kProbe};

}  // namespace

const platform::ResourceTable& platform::ApplicationResources() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const ResourceTable table{kDialogs, {}, {L"Probe", L"0", L"probe"}};
    return table;
}

bool WaitUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    // done() is asked before the time is, so a condition already true returns without handling an
    // event, and one met in the last pass still counts.
    while (!done()) {
        if (guard.elapsed() > 20000) return false;
        // The 10 ms limit keeps a steady stream of events from holding off the next look at done()
        // and the guard.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
