// The window's face of the upgrade session: the session over the dialog's
// library, and the rendering of what the session tells, with the window's
// texts, colours and boxes.
#include <QString>
#include <cstdio>

#include "AccessAdvice.h"
#include "ExeFolder.h"
#include "HidInterfaceScan.h"
#include "LogLine.h"
#include "SessionSettings.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"
#include "TerminalText.h"
#include "UpgradeRuns.h"
#include "VerdictLine.h"
#include "Utf8Text.h"
#include "res/version.h"

namespace {

constexpr UINT_PTR kProgressTimerId = 10;

// The advice is the command's, for where the user is.
std::wstring AccessTip() {
    return L"The headset was found, but it cannot be opened: this user has no access to its device file.\n\n" +
           Wide(AccessAdvice("qelvaro")) + L".";
}

}  // namespace

void CTavrelDlg::StartSession() {
    m_loop = std::make_unique<QtEventLoop>();
    UpgradeSession::Settings settings =
        WindowSettings(DeviceIdOfTexts(m_strVid, m_strPid), GetExeFolder(), m_pConsole, m_restartTimeout);
    // The scan's match: the configured ids as numbers, and as texts found
    // in the interface path (case counts), as configuration files written
    // for the path test expect.
    settings.list = [this](DeviceId id) {
        return ListHeadsets(id, [this](const platform::HidInterface& hid) {
            return InterfacePathMatches(platform::InterfacePath(hid), m_strVid, m_strPid);
        });
    };
    m_session = std::make_unique<UpgradeSession>(*m_library, *m_loop, std::move(settings),
                                                 [this](const SessionEvent& event) { OnSessionEvent(event); });
}

void CTavrelDlg::OnSessionEvent(const SessionEvent& event) {
    using Kind = SessionEvent::Kind;
    switch (event.kind) {
        case Kind::HeadsetShown:
            m_pProductText->SetWindowText(Wide(event.headset.product).c_str());
            m_pVersionText->SetWindowText(Wide(event.headset.VersionText()).c_str());
            m_nHeadsetsPresent = event.headsetsPresent;
            // The dialog's Connect shows no text of its own: standard error says it.
            if (event.interrupted)
                WriteToStandardError(Wide(event.headset.Described()) + L": " +
                                     Wide(InterruptedRunText(*event.interrupted) + ": upgrade it again"));
            if (m_nHeadsetsPresent > 1)
                ReportProblem(std::to_wstring(m_nHeadsetsPresent) + L" headsets " + Wide(event.headset.id.Text()) +
                              L" are plugged in; the window shows and connects " + Wide(event.headset.Described()) +
                              L" and leaves the others alone");
            break;
        case Kind::Connected:
            std::copy(event.reportIds.begin(), event.reportIds.end(), m_reportId);
            m_reportIdNum = event.reportIdCount;
            g_nConnectState = event.connectResult;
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
            break;
        case Kind::ConnectHeld:
            AddLogLine(L"dev connect held: another program is upgrading");
            break;
        case Kind::AccessDenied:
            TellAccessDenied(event);
            break;
        case Kind::ListingFailed:
            MessageBox(L"Get device info rrror !", L"Tip", MB_ICONERROR | MB_OK);
            break;
        case Kind::Removed:
            if (m_nHeadsetsPresent > 1)
                ReportProblem(
                    L"a device was removed: plug in again the headset to upgrade, or choose it with "
                    L"qelvaro-cli upgrade --serial or --port");
            m_nHeadsetsPresent = 0;
            g_nConnectState = -1;
            // The bar goes to 0 and stays: a download under way has lost
            // its headset, and its last progress texts no longer count.
            KillTimer(kProgressTimerId);
            m_progress.SendMessage(PBM_SETPOS, 0, 0);
            m_bProgressShown = false;
            m_bStatusOk = 0;
            m_bResultOk = 0;
            m_pStatusText->SetWindowText(L"Not connected");
            m_pProductText->SetWindowText(L"- - - - - - - - -");
            m_pVersionText->SetWindowText(L"- - - - - - - - -");
            m_pResultText->SetWindowText(L"Default");
            break;
        case Kind::UpgradeStarted:
            m_strFwPath = m_session->FirmwarePath();
            GetDlgItem(IDC_UPGRADE)->EnableWindow(FALSE);
            RunUpgrade();
            break;
        case Kind::Progress:
            break;  // the bar moves on timer 10's ticks
        case Kind::Finished:
            KillTimer(kProgressTimerId);
            // The library's last message, normally its result text; only
            // logged: the outcome decides. The bar stays where the ticks
            // left it, or goes to 100 on success.
            AddLogLine(ReadStatusChannel(m_pSharedMem));
            ShowUpgradeResult(event.outcome.Succeeded());
            break;
        case Kind::RestartChecked:
            break;  // the verdict that follows says what became of the restart
        case Kind::Verdict:
            // The upgrade has ended, its restart checked: UpgradeFW may start
            // the next. The download's own end has shown its texts; only a
            // restart that does not show the upgrade took changes them.
            GetDlgItem(IDC_UPGRADE)->EnableWindow(TRUE);
            // A click's refusal is told where the click shows it.
            if (!m_bStarting) ReportVerdict(event.outcome);
            if (event.outcome.restart && !event.outcome.Succeeded()) ShowFailedRestart(event.outcome);
            if (event.outcome.kind == OutcomeKind::LockUnavailable) {
                // A Connect or a click that the headset's lock refused: nothing
                // was written; the Tip says what stopped it and what to do.
                const std::wstring why = Wide(OutcomeCause(event.outcome) + "; " + OutcomeAdvice(event.outcome) + ".");
                ReportProblem(why);
                MessageBox(why.c_str(), L"Tip", MB_ICONERROR | MB_OK);
            }
            break;
        case Kind::ImageChecked:
            // The user's click decides; the log says what the image is. A
            // missing or unusable file is told as the click's result.
            for (const std::string& problem : event.image.keyProblems) ReportEverywhere(problem);
            if (event.image.decision != ImageFacts::Decision::Missing &&
                event.image.decision != ImageFacts::Decision::Unusable)
                ReportProblem(Wide(ImageFactsText(event.image)));
            break;
        case Kind::HistoryFailed:
            ReportProblem(Wide(event.problem));
            break;
        case Kind::EndNow:
            // Queued: the session is still telling its events.
            PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            break;
        case Kind::SeveralFit:
            break;  // the window takes the first that opens, and says so (HeadsetShown)
        case Kind::Present:
            break;  // the window names no headset to wait for
    }
    OnPaint();
}

void CTavrelDlg::ReportVerdict(const Outcome& verdict) { ReportEverywhere(VerdictLine(verdict)); }

void CTavrelDlg::TellAccessDenied(const SessionEvent& event) {
    for (const Headset::NodeProblem& denied : event.denied)
        ReportProblem(L"headset found, cannot open " + Wide(NodeProblemText(denied)));
    if (!event.firstThisPlugIn) return;
    // The start's scan runs while the dialog initialises: its Tip waits
    // until the dialog is on screen, so that it stands before the window.
    if (IsWindowVisible())
        OnAccessTip(0, 0);
    else
        PostMessage(kAccessTipMessage);
}

void CTavrelDlg::ShowFailedRestart(const Outcome& verdict) {
    const RestartCheck& check = *verdict.restart;
    if (verdict.kind == OutcomeKind::VersionUnexpected)
        m_restartTip = L"The headset came back with " + Wide(VersionText(check.after)) + L", but the image announced " +
                       Wide(VersionText(check.expected.value_or(0))) + L": the upgrade did not take.";
    else
        m_restartTip = L"The headset did not come back after the upgrade. Plug it in again and check its version.";
    m_bResultOk = 0;
    m_pResultText->SetWindowText(L"Failed");
    PostMessage(kRestartTipMessage);
}

LRESULT CTavrelDlg::OnRestartTip(WPARAM, LPARAM) {
    MessageBox(m_restartTip.c_str(), L"Tip", MB_ICONERROR | MB_OK);
    return 0;
}

LRESULT CTavrelDlg::OnAccessTip(WPARAM, LPARAM) {
    MessageBox(AccessTip().c_str(), L"Tip", MB_ICONERROR | MB_OK);
    return 0;
}
