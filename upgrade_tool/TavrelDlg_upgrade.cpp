// The firmware upgrade command: the click that picks the image and starts
// the worker, the worker that runs the download and shows its result, and
// the one-second timer that moves the progress bar from the status channel.
//
// The worker blocks in MurtelaHID_DownFW for the whole download. Every
// control operation it makes (texts, the index read, the timer, the button)
// is a window call, which the layer runs on the UI thread and waits for, so
// they take effect in the worker's order. The UI thread waits for the
// worker (joins it) only once the worker has handed its end over.
#include <memory>
#include <system_error>
#include <thread>

#include "BoundCall.h"
#include "CharConv.h"
#include "ExeFolder.h"
#include "FirmwareFile.h"
#include "LogLine.h"
#include "NumberText.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"
#include "platform/ui_thread.h"

namespace {

constexpr UINT_PTR kProgressTimerId = 10;
constexpr UINT kProgressPeriodMs = 1000;
// A held device arrival gets the same settling time as one that is not.
constexpr DWORD kArrivalSettleMs = 500;

// The end texts, each colour flag set before its text so that the repaint
// the text causes already uses the new colour. Any thread.
void ShowUpgradeResult(CTavrelDlg& dlg, bool succeeded) {
    if (succeeded) {
        AddLogLine(L"Update finish success");
        dlg.m_bStatusOk = 1;
        dlg.m_pStatusText->SetWindowText(L"Upgrade FW successful, waiting for restart ...");
        dlg.m_bResultOk = 1;
        dlg.m_pResultText->SetWindowText(L"Successful");
    } else {
        AddLogLine(L"Update finish failed");
        dlg.m_bStatusOk = 0;
        dlg.m_pStatusText->SetWindowText(L"Upgrade failed, please try again ...");
        dlg.m_bResultOk = 0;
        dlg.m_pResultText->SetWindowText(L"Failed");
    }
}

// UI thread, as the upgrade ends: the button comes back, the hold on the
// library and the machine-wide upgrade lock end, and a device arrival held meanwhile gets its scan (once,
// however many arrived). One hand-over, so no click can come in between.
// A request to end the program made meanwhile is carried out now, through
// the cancel command, queued: the worker is still in this hand-over.
void EndUpgrade(CTavrelDlg& dlg) {
    dlg.GetDlgItem(IDC_UPGRADE)->EnableWindow(TRUE);
    dlg.m_bUpgradeRunning = false;
    dlg.m_upgradeLock.Release();
    if (dlg.m_bEndRequested) {
        dlg.PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    if (!dlg.m_bArrivalHeld) return;
    dlg.m_bArrivalHeld = false;
    Sleep(kArrivalSettleMs);
    dlg.ScanHidDevices(dlg.m_strVid, dlg.m_strPid);
    dlg.OnPaint();
}

}  // namespace

void CTavrelDlg::OnBnClickedUpgrade() {
    // At most one worker (the button is disabled while one runs).
    if (m_bUpgradeRunning) return;
    if (g_nConnectState == -1) {
        AddLogLine(L"dev disconnect");
        MessageBox(L"Device disconnect !", L"Tip", MB_ICONERROR | MB_OK);
        return;
    }

    std::wstring product;
    GetDlgItemText(IDC_PRODUCT, product);
    m_strFwPath = FirmwareFilePath(GetExeFolder(), product);
    if (!FirmwareFileExists(m_strFwPath)) {
        MessageBox(L"No upgrade files found !", L"Tip", MB_ICONERROR | MB_OK);
        return;
    }

    // One upgrade at a time on this machine: another process streaming an
    // image into the same headset would corrupt its flash.
    std::wstring vidText, pidText;
    GetDlgItemText(IDC_VID, vidText);
    GetDlgItemText(IDC_PID, pidText);
    m_upgradeLock = UpgradeLock::TryTake(static_cast<std::uint16_t>(ParseHexId(vidText)),
                                         static_cast<std::uint16_t>(ParseHexId(pidText)));
    if (m_upgradeLock.busy()) {
        AddLogLine(L"upgrade refused: another program is upgrading");
        MessageBox(kUpgradeBusyText, L"Tip", MB_ICONERROR | MB_OK);
        return;
    }

    GetDlgItem(IDC_UPGRADE)->EnableWindow(FALSE);
    m_bUpgradeRunning = true;
    // The last worker has handed its end over already; it is ending.
    if (m_upgradeWorker.joinable()) m_upgradeWorker.join();
    try {
        m_upgradeWorker = std::thread(UpgradeThreadProc, this);
    } catch (const std::system_error&) {
        // No worker: the download never began, which the user sees as a
        // failed upgrade that may be tried again.
        ShowUpgradeResult(*this, false);
        EndUpgrade(*this);
    }
}

UINT CTavrelDlg::UpgradeThreadProc(LPVOID pParam) {
    static_cast<CTavrelDlg*>(pParam)->RunUpgrade();
    return 1;
}

void CTavrelDlg::RunUpgrade() {
    m_pStatusText->SetWindowText(L"Into FW upgrade, please wait a moment ...");
    m_pResultText->SetWindowText(L"Upgrading");

    std::wstring indexText;
    GetDlgItemText(IDC_INDEX, indexText);
    const int index = ParseIndex(indexText);

    SetTimer(kProgressTimerId, kProgressPeriodMs, nullptr);
    CCharConv conv;
    std::unique_ptr<char[]> path(conv.WideToAnsi(m_strFwPath.c_str()));
    const std::int32_t result = CallBound(m_pfnDownFW, path.get(), index);
    KillTimer(kProgressTimerId);

    // The library's last message, normally its result text; only logged; the
    // returned value alone decides.
    AddLogLine(ReadStatusChannel(m_pSharedMem));
    ShowUpgradeResult(*this, result == 1);

    // The progress bar keeps the last tick's position. After this hand-over
    // the worker touches the dialog no more, so the dialog may then close.
    platform::RunOnUiThread([this] { EndUpgrade(*this); });
}

void CTavrelDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kProgressTimerId) m_progress.SetPos(ParseProgress(ReadStatusChannel(m_pSharedMem)));
    if (nIDEvent == kRescanTimerId) OnRescanTimer();
    if (nIDEvent == kHeldConnectTimerId) OnBnClickedConnect();
    CDialog::OnTimer(nIDEvent);
}
