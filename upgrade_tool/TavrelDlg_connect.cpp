// The Connect command: opens the device session for the configured IDs and
// shows the outcome.
#include <memory>

#include "BoundCall.h"
#include "LogLine.h"
#include "NumberText.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"
#include "UpgradeLock.h"

int g_nConnectState = -1;

namespace {

constexpr UINT kHeldConnectPeriodMs = 500;

}  // namespace

void CTavrelDlg::OnBnClickedConnect() {
    // The library takes no call while a download runs; the arrival that
    // brought us here is replayed when the upgrade worker ends.
    if (m_bUpgradeRunning) {
        StopHeldConnect();
        m_bArrivalHeld = true;
        return;
    }
    std::wstring vidText, pidText;
    GetDlgItemText(IDC_VID, vidText);
    GetDlgItemText(IDC_PID, pidText);
    // The library takes an ID of 0 as "any device": never hand it one.
    if (!IsDeviceId(vidText) || !IsDeviceId(pidText)) return;
    const int vid = ParseHexId(vidText);
    const int pid = ParseHexId(pidText);

    // The session start must not land in another process's download: the
    // upgrade lock is held while it is written, and a busy one holds the
    // Connect back until the lock is free.
    const UpgradeLock lock = UpgradeLock::TryTake(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid));
    if (lock.busy()) {
        HoldConnect();
        return;
    }
    StopHeldConnect();

    // The library keeps the low 16 bits of each ID.
    g_nConnectState = CallBound(m_pfnIniDev, static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                                m_reportId, &m_reportIdNum);
    AddLogLine(ReadStatusChannel(m_pSharedMem));

    if (g_nConnectState == 1) {
        AddLogLine(L"dev connect suc");
        m_bStatusOk = 1;
        m_pStatusText->SetWindowText(L"Connected Successful");
    } else {
        AddLogLine(L"dev connect fail");
        m_bStatusOk = 0;
        m_pStatusText->SetWindowText(L"Connected Failed");
    }
}

void CTavrelDlg::HoldConnect() {
    if (m_bConnectHeld) return;  // already waiting: one log line per wait
    m_bConnectHeld = true;
    AddLogLine(L"dev connect held: another program is upgrading");
    SetTimer(kHeldConnectTimerId, kHeldConnectPeriodMs, nullptr);
}

void CTavrelDlg::StopHeldConnect() {
    if (!m_bConnectHeld) return;
    m_bConnectHeld = false;
    KillTimer(kHeldConnectTimerId);
}
