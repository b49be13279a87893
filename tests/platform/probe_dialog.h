// A small dialog for the layer's tests, from its own template, with a
// message map that records what reaches it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mfc.h"

// Gives tests a dialog and an application whose handlers leave their trace in public fields. A
// test sets the hooks, colours or early end result it wants, lets messages arrive through the
// message maps, and then reads the counters and lists. The control ids tie the template's items to
// the members bound in DoDataExchange and to the handlers.
inline constexpr UINT IDD_PROBE = 200;
inline constexpr int IDC_P_HIDDEN = 300;    // a tab stop the dialog never shows
inline constexpr int IDC_P_EDIT_OFF = 301;  // a disabled tab stop
inline constexpr int IDC_P_BUTTON = 302;
inline constexpr int IDC_P_EDIT = 303;
inline constexpr int IDC_P_STATIC = 304;
inline constexpr int IDC_P_LIST = 305;
inline constexpr int IDC_P_PROGRESS = 306;

class CProbeDlg : public CDialog {
public:
    CProbeDlg() : CDialog(IDD_PROBE) {}

    CListBox m_list;
    CProgressCtrl m_progress;

    int buttonClicks = 0;
    // Stays 0 as long as the first map entry for the button wins.
    int secondHandlerCalls = 0;
    std::vector<UINT_PTR> timerTicks;
    std::function<void(UINT_PTR)> onTimer;
    // Equal to no running thread until OnApp has run.
    std::thread::id appMessageThread;
    std::vector<std::pair<UINT, DWORD_PTR>> deviceChanges;
    std::function<void()> onDeviceChange;
    COLORREF staticColour = CLR_NONE;
    COLORREF editColour = CLR_NONE;
    // Zero means the dialog stays open, so 0 cannot be tried as an early result.
    int endInInitDialog = 0;

    afx_msg void OnButton() { ++buttonClicks; }
    afx_msg void OnButtonSecond() { ++secondHandlerCalls; }
    afx_msg void OnTimer(UINT_PTR id) {
        // Recorded before the hook runs, so the hook already finds its own tick in the list.
        timerTicks.push_back(id);
        if (onTimer) onTimer(id);
    }
    afx_msg LRESULT OnApp(WPARAM w, LPARAM) {
        appMessageThread = std::this_thread::get_id();
        // The added one shows the sender that the answer came from here: 41 sent gives 42 back.
        return static_cast<LRESULT>(w) + 1;
    }
    afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data) {
        deviceChanges.emplace_back(event, data);
        if (onDeviceChange) onDeviceChange();
        return TRUE;
    }
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        // The base class goes first, so that a colour it sets cannot replace the test's.
        HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
        // A null control gets id 0, which none of the probe's controls has.
        int id = control ? control->GetDlgCtrlID() : 0;
        if (id == IDC_P_STATIC && staticColour != CLR_NONE) dc->SetTextColor(staticColour);
        if (id == IDC_P_EDIT && editColour != CLR_NONE) dc->SetTextColor(editColour);
        return brush;
    }

    // A COLORREF colour has a zero top byte, so this value cannot be a real one, whereas 0 would
    // be black.
    static constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

protected:
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_P_LIST, m_list);
        DDX_Control(dx, IDC_P_PROGRESS, m_progress);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (endInInitDialog) EndDialog(endInInitDialog);
        return TRUE;
    }

    DECLARE_MESSAGE_MAP()
};

class CProbeApp : public CWinApp {
public:
    int helpRequests = 0;
    afx_msg void OnHelpProbe() { ++helpRequests; }

    DECLARE_MESSAGE_MAP()
};

extern CProbeApp theProbeApp;

// Runs the event loop until done() holds; false after a generous guard.
bool WaitUntil(const std::function<bool()>& done);
