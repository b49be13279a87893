// The firmware upgrade command: the click that picks the image and starts
// the download on the session's worker, what the window shows while it
// runs, and the one-second timer that moves the progress bar from the
// status channel. The download's end is the session's Finished event.
#include "DeviceLibrary.h"
#include "LogLine.h"
#include "NumberText.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"
#include "Utf8Text.h"

namespace {

constexpr UINT_PTR kProgressTimerId = 10;
constexpr UINT kProgressPeriodMs = 1000;

}  // namespace

// The end texts, each colour flag set before its text so that the repaint
// the text causes already uses the new colour.
void CTavrelDlg::ShowUpgradeResult(bool succeeded) {
    if (succeeded) {
        AddLogLine(L"Update finish success");
        m_progress.SetPos(100);
        m_bStatusOk = 1;
        m_pStatusText->SetWindowText(L"Upgrade FW successful, waiting for restart ...");
        m_bResultOk = 1;
        m_pResultText->SetWindowText(L"Successful");
    } else {
        AddLogLine(L"Update finish failed");
        m_bStatusOk = 0;
        m_pStatusText->SetWindowText(L"Upgrade failed, please try again ...");
        m_bResultOk = 0;
        m_pResultText->SetWindowText(L"Failed");
    }
}

void CTavrelDlg::OnBnClickedUpgrade() {
    // At most one upgrade, from its download to its verdict (the button is
    // disabled meanwhile).
    if (m_session && m_session->AwaitingVerdict()) return;
    if (g_nConnectState == -1) {
        AddLogLine(L"dev disconnect");
        MessageBox(L"Device disconnect !", L"Tip", MB_ICONERROR | MB_OK);
        return;
    }
    // With several headsets plugged in, the user learns which one the image
    // goes to before anything is written; Cancel stops.
    if (m_nHeadsetsPresent > 1 && m_session->Shown()) {
        const std::wstring which = L"The headset " + Wide(m_session->Shown()->Described()) +
                                   L" will be upgraded. The other headsets plugged in are left alone.";
        if (MessageBox(which.c_str(), L"Tip", MB_ICONINFORMATION | MB_OKCANCEL) != IDOK) return;
    }

    // The image is the shown headset's, named by its product string as the
    // device gave it: the label shows that string for people, and may not
    // spell it byte for byte.
    std::wstring indexText;
    GetDlgItemText(IDC_INDEX, indexText);
    m_bStarting = true;
    const UpgradeSession::Start start = m_session->StartUpgrade(ParseIndex(indexText));
    m_bStarting = false;
    if (!start.Started()) ShowRefusedStart(*start.refusal);
}

// A start that the session refused, in the window's own texts; nothing was
// written to the headset. The verdict's line goes before a Tip, and after
// "Update finish failed".
void CTavrelDlg::ShowRefusedStart(const Outcome& verdict) {
    const auto tip = [this, &verdict](const wchar_t* text) {
        ReportVerdict(verdict);
        MessageBox(text, L"Tip", MB_ICONERROR | MB_OK);
    };
    switch (verdict.kind) {
        case OutcomeKind::NotConnected:
            AddLogLine(L"dev disconnect");
            tip(L"Device disconnect !");
            break;
        case OutcomeKind::FirmwareMissing:
        case OutcomeKind::FirmwareUnusable:
            m_strFwPath = m_session->FirmwarePath();
            tip(L"No upgrade files found !");
            break;
        case OutcomeKind::ImageRefused:
        case OutcomeKind::ImageOlder:
        case OutcomeKind::UpToDate:
            // The Tip says why the image is not sent.
            tip((L"The firmware image is not sent: " + Wide(verdict.detail) + L".").c_str());
            break;
        case OutcomeKind::LockBusy:
            AddLogLine(L"upgrade refused: another program is upgrading");
            tip(kUpgradeBusyText);
            break;
        case OutcomeKind::LockUnavailable:
            ReportVerdict(verdict);  // its Verdict has shown the Tip
            break;
        // The download never began, which the user sees as a failed
        // upgrade that may be tried again. A start tells only the first
        // four; the others end a download, or are told around a session by
        // the command and the station, and are listed so that a new kind
        // is placed here by whoever adds it.
        case OutcomeKind::NotStarted:
        case OutcomeKind::CannotRun:
        case OutcomeKind::NoAccess:
        case OutcomeKind::ConnectFailed:
        case OutcomeKind::Successful:
        case OutcomeKind::Refused:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Unplugged:
        case OutcomeKind::FlowStall:
        case OutcomeKind::WriteFailures:
        case OutcomeKind::NoResult:
        case OutcomeKind::FailureReported:
        case OutcomeKind::DidNotRestart:
        case OutcomeKind::NotBack:
        case OutcomeKind::VersionUnexpected:
        case OutcomeKind::GoneBeforeTurn:
        case OutcomeKind::WorkerDied:
        case OutcomeKind::WorkerSilent:
        case OutcomeKind::SeveralFit:
        case OutcomeKind::NoHeadset:
        case OutcomeKind::Stopped:
            ShowUpgradeResult(false);
            ReportVerdict(verdict);
            break;
    }
}

// The session's worker has started the download: the window says so and
// follows the progress once a second.
void CTavrelDlg::RunUpgrade() {
    m_pStatusText->SetWindowText(L"Into FW upgrade, please wait a moment ...");
    m_pResultText->SetWindowText(L"Upgrading");
    m_bProgressShown = false;
    SetTimer(kProgressTimerId, kProgressPeriodMs, nullptr);
}

// The bar follows the progress numbers in the channel: the first of an
// upgrade (or after a removal) sets it, later ones only move it on. Any
// other text (the library's result, another message) leaves it.
void CTavrelDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kProgressTimerId) {
        const int percent = ProgressPercent(ReadStatusText(m_pSharedMem));
        if (percent >= 0 && (!m_bProgressShown || percent > m_progress.GetPos())) m_progress.SetPos(percent);
        m_bProgressShown = m_bProgressShown || percent >= 0;
    }
    CDialog::OnTimer(nIDEvent);
}
