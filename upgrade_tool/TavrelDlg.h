// The main dialog: device identity, connection status, firmware upgrade.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MurtelaHID.h"
#include "UpgradeLock.h"
#include "platform/mfc.h"
#include "res/resource.h"

class CTavrelDlg : public CDialog {
public:
    explicit CTavrelDlg(CWnd* pParent = nullptr);
    ~CTavrelDlg() override;

    enum { IDD = IDD_QELVARO_DIALOG };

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
    // The library's entry points; null when not bound.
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
    // Colour flags (1 green, 0 red) of IDC_CONN_STATUS and IDC_RESULT. The
    // upgrade worker writes them while the UI thread paints: single bytes,
    // atomic so that the read is well defined.
    std::atomic<BYTE> m_bStatusOk;
    std::atomic<BYTE> m_bResultOk;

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

    // The firmware upgrade: the worker's start routine (its parameter is
    // the dialog; it returns 1) and its work.
    static UINT UpgradeThreadProc(LPVOID pParam);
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
    void ReadConfiguration(std::wstring& vid, std::wstring& pid);
    void BindLibrary();

    // While the upgrade worker runs, the library takes no other call: a
    // device arrival (and the Connect it would start) is held, and its scan
    // runs once when the worker has ended; the console and a second upgrade
    // are refused. The dialog must outlive the worker, so it does not close
    // meanwhile: a close says why (one box at a time), and a request to end
    // the program is kept and carried out once the worker has ended. Written
    // on the UI thread only.
    bool m_bUpgradeRunning = false;
    bool m_bArrivalHeld = false;
    bool m_bCloseTipShown = false;
    bool m_bEndRequested = false;
    void RefuseCloseDuringUpgrade();
    // The worker of the last upgrade; joined before the next one starts and
    // when the dialog closes (it has handed its end to the UI thread then).
    std::thread m_upgradeWorker;
    // The machine-wide upgrade lock, held from the upgrade request until the
    // download has ended. UI thread only.
    UpgradeLock m_upgradeLock;

    // Late nodes and missing rights (TavrelDlg_access.cpp). On a loaded
    // machine the headset's hidraw nodes, or the rights udev gives them,
    // can come after the 500 ms the arrival waits. An arrival whose scan
    // does not connect therefore scans again every 250 ms for 2 s, and
    // stops at the first scan whose Connect succeeds: one session start
    // per plug-in. (A Connect that fails, e.g. while the second interface's
    // node is still on its way, sends no session start and is tried again.)
    // Only a re-scan sees rights that arrive late, as they come with no
    // event; it covers late nodes as well, so no hidraw notices are taken.
    void StartRescan();
    void StopRescan();
    void OnRescanTimer();
    bool RescanRunning() const { return m_nRescanTicksLeft > 0; }
    static constexpr UINT_PTR kRescanTimerId = 11;
    // Tells the user that the headset is there but cannot be opened: a log
    // line per node (also on standard error) every time a scan ends so,
    // and a message box once per plug-in. Not while a re-scan may still
    // see the rights arrive.
    void TellAccessDenied();

    // What the latest scan met: it opened a matching interface (and
    // started Connect); the matching interfaces it could not open for lack
    // of rights, as "<node>: <cause>".
    bool m_bScanOpened = false;
    std::vector<std::wstring> m_accessDenied;
    bool m_bAccessTipShown = false;  // this plug-in's message box; reset by a removal
    int m_nRescanTicksLeft = 0;

    // A Connect that finds another program upgrading the headset writes
    // nothing and waits: it is tried again every 500 ms until the other
    // program lets the upgrade lock go, so the window follows the headset
    // without a message box nobody asked for (Connect runs by itself on
    // device notices). A removal or our own upgrade ends the wait.
    bool m_bConnectHeld = false;
    void HoldConnect();
    void StopHeldConnect();
    static constexpr UINT_PTR kHeldConnectTimerId = 12;
};

// The last result of the Connect command (MurtelaHID_IniDev): 1 connected,
// -1 no device (also at start and after a removal), other values failed.
// UI thread only.
extern int g_nConnectState;
