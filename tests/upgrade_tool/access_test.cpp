// The headset as a user without root finds it: nodes the user may not open
// are passed over with a log line, a line on standard error and one "Tip"
// box per plug-in, and nothing else happens; rights that arrive late, with
// no event, still connect once. The test runs as an unprivileged user (it
// stages itself into a folder of that user and drops root's rights), so
// the real open() meets the real access check.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "AccessAdvice.h"
#include "TavrelApp.h"
#include "TavrelDlg.h"
#include "dialog_driver.h"
#include "headset_sim/headset.h"
#include "output_capture.h"
#include "platform/end_session.h"
#include "upgrade_support.h"

CTavrelApp theApp;

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using qelvaro_test::LogMessages;
using qelvaro_test::RunModal;
using qelvaro_test::SessionStarts;
using qelvaro_test::Text;
using qelvaro_test::WaitFor;

int Writes(const Headset& headset) { return static_cast<int>(headset.received(0).size() + headset.received(1).size()); }

std::vector<std::wstring> AccessLines(CTavrelDlg& dlg) {
    std::vector<std::wstring> lines;
    for (const std::wstring& m : LogMessages(dlg))
        if (m.find(L"cannot open") != std::wstring::npos) lines.push_back(m);
    return lines;
}

class Access : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(geteuid(), 0u) << "this test must run without root's rights";
        qelvaro_test::WriteConfiguration("1a2b", "3c4d");
        g_nConnectState = -1;
        // A box runs its own event loop: a timer sees it, a wait in the
        // test would not.
        QObject::connect(&boxWatch, &QTimer::timeout, [this] { TakeBox(); });
        boxWatch.start(20);
    }
    // A dialog ended by the test, not by its cancel command, leaves the
    // library's handles open; the next test's headsets need the room.
    void TearDown() override {
        if (dlg.m_pfnReleaseDev) dlg.m_pfnReleaseDev();
    }
    QString Status() { return Text(dlg.GetDlgItem(IDC_CONN_STATUS)); }
    // The message box up now, if any, looked at and closed with OK.
    void TakeBox() {
        auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!b || b == signalledBox) return;
        if (signalAtBox) {
            // A request to end the program while the box is up; the box stays
            // until the dialog that owns it ends.
            signalledBox = b;
            ::raise(SIGTERM);
            return;
        }
        boxes.push_back({true, b->text(), b->windowTitle(), b->icon(), b->standardButtons()});
        rescanRunningAtBox = dlg.Session().RescanRunning();
        boxOwnedByDialog = b->parentWidget() == dlg.GetWidget();
        dialogShownAtBox = dlg.GetWidget() && dlg.GetWidget()->isVisible();
        b->button(QMessageBox::Ok)->click();
    }

    QTimer boxWatch;
    std::vector<qelvaro_test::SeenBox> boxes;
    bool rescanRunningAtBox = false;
    bool signalAtBox = false;
    QMessageBox* signalledBox = nullptr;
    bool boxOwnedByDialog = false;
    bool dialogShownAtBox = false;
    TestBed bed;
    CTavrelDlg dlg;
};

// The download's end never waits for the window: a download that ends
// while an arrival is held scans that arrival; its scan meets a headset this
// user cannot open and shows the Tip; a request to end the program then
// closes the window at once. (Were the end handed to the window
// synchronously, the close would wait for the download's worker, and the
// worker for the window: the program would hang, and so would this test,
// which the alarm then ends as a failure.)
TEST_F(Access, AnEndRequestWhileTheTipAfterADownloadIsUpEndsTheProgram) {
    const std::vector<uint8_t> image = qelvaro_test::PatternBytes(63 * 4, 5);
    qelvaro_test::WriteProgramFile("Model 7.bin", image);
    Config silent;
    silent.script.result = headset_sim::Result::None;
    Headset upgraded(bed, silent);
    Config locked;
    locked.access.locked = true;
    std::unique_ptr<Headset> other;
    // The program's handling of the signals that end it, for this test only.
    const int endSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i) ::sigaction(endSignals[i], nullptr, &saved[i]);
    platform::CloseWindowsOnTerminationSignals();
    ::alarm(120);
    const INT_PTR result = RunModal(dlg, [&] {
        ASSERT_EQ(Status(), "Connected Successful");
        qelvaro_test::ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return upgraded.image().size() == image.size(); }));
        other = std::make_unique<Headset>(bed, locked);
        ASSERT_TRUE(WaitFor([&] { return dlg.Session().ArrivalHeld(); }));
        signalAtBox = true;
        // The download fails once the headset is gone; the held arrival's
        // scan then finds only the headset this user cannot open.
        upgraded.unplug();
        EXPECT_TRUE(WaitFor([&] { return signalledBox != nullptr; }, 60000));
        EXPECT_TRUE(WaitFor([&] { return !dlg.GetWidget()->isVisible(); }, 60000));
    });
    ::alarm(0);
    for (int i = 0; i < 3; ++i) ::sigaction(endSignals[i], &saved[i], nullptr);
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Access, NodesThisUserCannotOpenAreReportedOncePerPlugInAndNothingElseHappens) {
    Config locked;
    locked.access.locked = true;
    std::unique_ptr<Headset> headset;
    OutputCapture standardError(stderr);
    RunModal(dlg, [&] {
        headset = std::make_unique<Headset>(bed, locked);
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
        const qelvaro_test::SeenBox& box = boxes.front();
        EXPECT_EQ(box.title, "Tip");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_TRUE(box.text.contains("found, but it cannot be opened")) << box.text.toStdString();
        // The command's advice for the same cause, where the user is.
        EXPECT_TRUE(box.text.endsWith("\n\n" + QString::fromStdString(AccessAdvice("qelvaro")) + "."))
            << box.text.toStdString();
        EXPECT_TRUE(boxOwnedByDialog);
        EXPECT_FALSE(rescanRunningAtBox) << "the box comes once the re-scan has given up";

        // A line per node, naming it and the cause, in the log and on
        // standard error.
        const std::vector<std::wstring> lines = AccessLines(dlg);
        const std::vector<std::string> nodes = headset->nodes();
        ASSERT_EQ(lines.size(), nodes.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::wstring node(nodes[i].begin(), nodes[i].end());
            EXPECT_NE(lines[i].find(node + L": Permission denied"), std::wstring::npos);
        }
        EXPECT_EQ(occurrences(standardError.text(), "Permission denied"), static_cast<int>(lines.size()));

        // Nothing else: no identity, no Connect, nothing written to the headset.
        EXPECT_EQ(Status(), "Not connected");
        EXPECT_EQ(Text(dlg.GetDlgItem(IDC_PRODUCT)), "- - - - - - - - -");
        EXPECT_EQ(g_nConnectState, -1);
        EXPECT_EQ(Writes(*headset), 0);

        // Another device's arrival scans again: the lines come again, the box not.
        const std::string other = bed.add_other_usb_device("USB disk");
        ASSERT_TRUE(WaitFor([&] { return AccessLines(dlg).size() == 2 * lines.size(); }));
        EXPECT_EQ(boxes.size(), 1u);
        bed.remove_device(other);
        ASSERT_TRUE(WaitFor([&] { return !dlg.Session().AccessTipShown(); }));

        // Given access (the udev rule) and plugged in again, it connects.
        headset->unplug();
        headset->unlock();
        headset->replug();
        ASSERT_TRUE(WaitFor([&] { return Status() == "Connected Successful"; }));
        EXPECT_EQ(SessionStarts(*headset), 1);
        EXPECT_EQ(boxes.size(), 1u);
    });
}

TEST_F(Access, RightsThatArriveLateWithNoEventConnectOnceWithoutATip) {
    Config late;
    late.access.locked = true;
    late.access.unlock_after = std::chrono::milliseconds(1000);
    std::unique_ptr<Headset> headset;
    RunModal(dlg, [&] {
        headset = std::make_unique<Headset>(bed, late);
        ASSERT_TRUE(WaitFor([&] { return Status() == "Connected Successful"; }));
        EXPECT_FALSE(dlg.Session().RescanRunning());
        EXPECT_EQ(SessionStarts(*headset), 1);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(AccessLines(dlg).empty());
    });
}

TEST_F(Access, AHeadsetLockedAtStartIsReportedAtOnce) {
    Config locked;
    locked.access.locked = true;
    Headset headset(bed, locked);
    // The start's scan has no re-scan to wait for: it runs while the dialog
    // initialises, and its box comes once the dialog is on screen, in front
    // of it.
    QTimer up;
    QObject::connect(&up, &QTimer::timeout, [&] {
        if (!dlg.GetWidget() || !dlg.GetWidget()->isVisible() || boxes.empty()) return;
        up.stop();
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().title, "Tip");
        EXPECT_TRUE(dialogShownAtBox);
        EXPECT_TRUE(boxOwnedByDialog);
        EXPECT_EQ(AccessLines(dlg).size(), headset.nodes().size());
        EXPECT_EQ(Status(), "Not connected");
        EXPECT_EQ(Writes(headset), 0);
        dlg.EndDialog(0);
    });
    up.start(20);
    dlg.DoModal();
}

}  // namespace
