// The main dialog: device identity, connection status, firmware upgrade.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "DeviceLibrary.h"
#include "MurtelaHID.h"
#include "QtEventLoop.h"
#include "UpgradeSession.h"
#include "platform/mfc.h"
#include "res/resource.h"

class CTavrelDlg : public CDialog {
public:
    explicit CTavrelDlg(CWnd* pParent = nullptr);
    ~CTavrelDlg() override;

    enum { IDD = IDD_QELVARO_DIALOG };

    // The event log keeps its newest lines, this many: a window left open at
    // a bench for days would otherwise grow by every plug-in and upgrade.
    // Nothing reads the older ones; the console log keeps the library's text.
    static constexpr int kEventLogLines = 1000;

    DECLARE_MESSAGE_MAP()

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter outside a push button: refused while the upgrade worker runs.
    void OnOK() override;

public:
    // Report IDs and their count, written by MurtelaHID_IniDev.
    BYTE m_reportId[MURTELA_MAX_ROUTES];
    BYTE m_reportIdNum;
    HICON m_hIcon;
    CListBox m_listLog;
    // The status channel: mapping and view, held until the process ends.
    HANDLE m_hSharedMem;
    char* m_pSharedMem;
    std::wstring m_strFwPath;
    CProgressCtrl m_progress;
    // The library's entry points as BindLibrary bound them; null when not
    // bound. The window calls the library through Library().
    MurtelaHID_IniDev_fn m_pfnIniDev;
    MurtelaHID_ReleaseDev_fn m_pfnReleaseDev;
    MurtelaHID_DownFW_fn m_pfnDownFW;
    MurtelaHID_Write_fn m_pfnWrite;
    MurtelaHID_Read_fn m_pfnRead;
    HMODULE m_hDevLib;
    // The configured vendor and product ID texts.
    std::wstring m_strVid;
    std::wstring m_strPid;
    CWnd* m_pStatusText;
    CWnd* m_pResultText;
    CWnd* m_pProductText;
    CWnd* m_pVersionText;
    CFont m_fontResult;
    CFont m_fontStatus;
    CFont m_fontText;
    // Colour flags (1 green, 0 red) of IDC_CONN_STATUS and IDC_RESULT,
    // written where the texts are set: in the handling of the session's
    // events and of the upgrade click, on the UI thread that paints them.
    BYTE m_bStatusOk;
    BYTE m_bResultOk;

    // Message handlers, in the message map's order.
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedCancel();
    afx_msg void OnBnClickedConnect();
    afx_msg void OnBnClickedUpgrade();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnBnClickedSend();
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg BOOL OnQueryEndSession();

    // The firmware upgrade: UpgradeFW's download runs on the session's
    // worker; RunUpgrade shows that it has started (texts, timer 10).
    void RunUpgrade();

    // The raw report console: IDC_SEND_DATA into a 64-byte report; 0 or -1.
    int ParseSendData(BYTE* report);

    // Device presence.
    void RegisterDeviceNotify();
    void OnDeviceArrival();
    void OnDeviceRemoveComplete();
    void ScanHidDevices(std::wstring vid, std::wstring pid);

    // Set-up jobs of OnInitDialog: the status channel, the configuration
    // file (the texts are handed back for OnInitDialog to keep), and the
    // library binding.
    void CreateStatusChannel();
    void ReportUntrustedRoots();
    void ReadConfiguration(std::wstring& vid, std::wstring& pid);
    void BindLibrary();

    // The library the window and its session call: the core's binding of
    // the library BindLibrary loaded, over the dialog's status channel. A
    // library given before DoModal takes its place (tests); BindLibrary
    // still loads the real one and fills the entry points above.
    void UseLibrary(std::unique_ptr<DeviceLibrary> library) { m_library = std::move(library); }
    DeviceLibrary& Library() { return *m_library; }

    // What the window adds to the upgrade session it shows: the session
    // (made once the library is bound) follows arrivals, removals, the
    // re-scan, the held Connect, the upgrade lock and the worker; the
    // handlers above call it and OnSessionEvent renders what it tells.
    UpgradeSession& Session() { return *m_session; }
    bool UpgradeRunning() const { return m_session && m_session->UpgradeRunning(); }

    // The library's console text, when the program captures it (before
    // DoModal): the session tells outcomes from it, and a failed upgrade's
    // cause is written into it.
    void UseConsole(ConsoleCapture* console) { m_pConsole = console; }
    // How long the restart after a success is waited for (before DoModal;
    // zero: not checked), in place of the session's default.
    void CheckRestartFor(std::chrono::milliseconds timeout) { m_restartTimeout = timeout; }

    // Posted to show the Tip about missing rights once the dialog is on
    // screen.
    static constexpr UINT kAccessTipMessage = WM_APP + 1;
    afx_msg LRESULT OnAccessTip(WPARAM, LPARAM);
    // Posted to tell, from the message loop rather than inside the
    // session's event, that an upgrade's restart does not show it took.
    static constexpr UINT kRestartTipMessage = WM_APP + 2;
    afx_msg LRESULT OnRestartTip(WPARAM, LPARAM);

private:
    void StartSession();
    void OnSessionEvent(const SessionEvent& event);
    void ShowUpgradeResult(bool succeeded);
    void ShowRefusedStart(const Outcome& verdict);
    // A success whose restart check failed: red "Failed" and a Tip.
    void ShowFailedRestart(const Outcome& verdict);
    // The verdict's line (VerdictLine) in the event log, on standard error
    // and in the console log, after the library's last line.
    void ReportVerdict(const Outcome& verdict);
    bool m_bStarting = false;  // inside the click's StartUpgrade
    void TellAccessDenied(const SessionEvent& event);
    std::wstring m_restartTip;  // the Tip kRestartTipMessage shows
    void RefuseCloseDuringUpgrade();

    std::unique_ptr<DeviceLibrary> m_library;  // a BoundLibrary, or the one UseLibrary gave
    // Headsets of the configured ids the last scan met; more than one is
    // said in the log and before an upgrade.
    int m_nHeadsetsPresent = 0;
    std::unique_ptr<QtEventLoop> m_loop;
    std::unique_ptr<UpgradeSession> m_session;
    // One "Tip" about closing during an upgrade at a time; the end request's
    // line on standard error once.
    bool m_bCloseTipShown = false;
    bool m_bEndSaid = false;
    ConsoleCapture* m_pConsole = nullptr;
    std::optional<std::chrono::milliseconds> m_restartTimeout;
    // The bar shows a progress number of this upgrade (since its start or
    // the last removal): from then on it only moves on.
    bool m_bProgressShown = false;
};

// The last result of the Connect command (MurtelaHID_IniDev): 1 connected,
// -1 no device (also at start and after a removal), other values failed.
// UI thread only.
extern int g_nConnectState;
