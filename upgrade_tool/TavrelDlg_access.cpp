// The headset's late nodes and missing access rights: the bounded re-scan
// after an arrival, and what the user is told when a matching interface
// cannot be opened.
#include "LogLine.h"
#include "TavrelDlg.h"
#include "res/version.h"

namespace {

constexpr UINT kRescanPeriodMs = 250;
constexpr int kRescanTicks = 8;  // 2 s

constexpr const wchar_t* kAccessTip =
    L"The headset was found, but it cannot be opened: this user has no access to its device file.\n\n"
    L"Install the udev rule of the Qelvaro package (" QELVARO_UDEV_RULE_WTEXT
    L"), which gives the user at the seat access to the headset, then unplug the headset and plug it in again.";

}  // namespace

void CTavrelDlg::StartRescan() {
    m_nRescanTicksLeft = kRescanTicks;
    SetTimer(kRescanTimerId, kRescanPeriodMs, nullptr);
}

void CTavrelDlg::StopRescan() {
    if (!RescanRunning()) return;
    m_nRescanTicksLeft = 0;
    KillTimer(kRescanTimerId);
}

void CTavrelDlg::OnRescanTimer() {
    // One tick at a time: a message box of the scan must not let the next
    // tick start a scan inside this one.
    KillTimer(kRescanTimerId);
    if (!RescanRunning()) return;
    if (m_bUpgradeRunning) {
        // The library takes no call now: the scan waits for the worker's end.
        m_nRescanTicksLeft = 0;
        m_bArrivalHeld = true;
        return;
    }
    // The last tick's scan tells the user what it could not open.
    --m_nRescanTicksLeft;
    ScanHidDevices(m_strVid, m_strPid);
    if (g_nConnectState == 1) m_nRescanTicksLeft = 0;
    if (RescanRunning()) SetTimer(kRescanTimerId, kRescanPeriodMs, nullptr);
    OnPaint();
}

void CTavrelDlg::TellAccessDenied() {
    if (m_bScanOpened || m_accessDenied.empty()) return;
    for (const std::wstring& denied : m_accessDenied) ReportProblem(L"headset found, cannot open " + denied);
    if (m_bAccessTipShown) return;
    m_bAccessTipShown = true;
    MessageBox(kAccessTip, L"Tip", MB_ICONERROR | MB_OK);
}
