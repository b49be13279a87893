// The window program, whole, with a user's hand in it: the real qelvaro
// (its command line, console log and dialog) and, once its dialog has
// connected on its own, a click on UpgradeFW, as the dialog's tests click
// it. The hand then watches the connection state and the result the dialog
// shows, and closes the window with Cancel once the upgrade has its verdict
// and the headset has gone and come back. What it saw goes to standard error
// as "hand: ..." lines; the product's own lines tell the verdict. For the
// kernel test bed, where the window runs as a process of its own.
//
//   QT_QPA_PLATFORM=offscreen qelvaro-window-clicker [qelvaro's options]
//
// Ends with the window's status, or 3 when a step is not reached within
// QELVARO_HAND_TIMEOUT seconds (default 240).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "TavrelDlg.h"
#include "platform/mfc_app.h"

namespace {

struct Hand {
    bool watching = false;
    bool clicked = false;
    bool successful = false;
    bool removed = false;
    bool back = false;
    bool verdict = false;
    QElapsedTimer since;
    long long limitMs = 240'000;
};

void Say(const char* what) {
    std::fprintf(stderr, "hand: %s\n", what);
    std::fflush(stderr);
}

// "Successful" in green, as the user sees it between the download's end and
// the restart's removal (which shows "Default" again).
void LookAtResult(Hand& hand, CTavrelDlg& dlg) {
    if (!hand.clicked || hand.successful || hand.removed || dlg.m_bResultOk != 1) return;
    std::wstring text;
    dlg.m_pResultText->GetWindowText(text);
    if (text != L"Successful") return;
    hand.successful = true;
    Say("the result shown: Successful");
}

void Step(Hand& hand, QTimer& timer) {
    auto* dlg = dynamic_cast<CTavrelDlg*>(AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr);
    if (hand.since.elapsed() > hand.limitMs) {
        Say(!hand.clicked      ? "not reached: connected on its own"
            : !hand.successful ? "not reached: the result shown as Successful"
            : !hand.removed    ? "not reached: the headset's removal"
            : !hand.back       ? "not reached: the headset's return"
                               : "not reached: the verdict");
        std::_Exit(3);
    }
    if (!dlg || !dlg->GetWidget() || !dlg->GetWidget()->isVisible()) return;
    CWnd* upgrade = dlg->GetDlgItem(IDC_UPGRADE);
    if (!hand.watching) {
        // The result is set right after the event log's line of the
        // download's end: looked at once that line's handling is over, and
        // on each tick.
        hand.watching = true;
        auto* log = qobject_cast<QListWidget*>(dlg->m_listLog.GetWidget());
        if (log)
            QObject::connect(
                log->model(), &QAbstractItemModel::rowsInserted, log, [&hand, dlg] { LookAtResult(hand, *dlg); },
                Qt::QueuedConnection);
    }
    LookAtResult(hand, *dlg);
    if (!hand.clicked) {
        if (g_nConnectState != 1) return;
        Say("connected on its own; clicking UpgradeFW");
        hand.clicked = true;
        QTest::mouseClick(upgrade->GetWidget(), Qt::LeftButton);
        return;
    }
    // The restart: the headset goes (the dialog is no longer connected),
    // then comes back and is connected again.
    if (!hand.removed && g_nConnectState == -1) {
        hand.removed = true;
        Say("the headset's removal seen");
    }
    if (hand.removed && !hand.back && g_nConnectState == 1) {
        hand.back = true;
        Say("the headset's return seen, connected again");
    }
    if (!hand.verdict && upgrade->IsWindowEnabled() && !dlg->UpgradeRunning()) {
        hand.verdict = true;
        Say("the upgrade's verdict reached");
    }
    if (hand.verdict && hand.back) {
        // A verdict that the headset's return does not show the upgrade
        // took turns the result to "Failed": say what it shows at the end.
        std::wstring text;
        dlg->m_pResultText->GetWindowText(text);
        Say(text == L"Failed" ? "the result at the end: Failed" : "the result at the end: not Failed");
        timer.stop();
        Say("closing the window");
        dlg->PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

// Runs once the window program has made its Qt application.
void StartHand() {
    static Hand hand;
    static QTimer* timer = nullptr;
    if (const char* limit = std::getenv("QELVARO_HAND_TIMEOUT")) hand.limitMs = std::atoll(limit) * 1000;
    hand.since.start();
    timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] { Step(hand, *timer); });
    timer->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartHand)
