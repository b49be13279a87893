// The UpgradeFW command end to end: the dialog, the real library bound from
// the program's folder, and the simulated headset through the real hidapi.
// The image is the file named by the headset's product string.
#include <sys/resource.h>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <QProgressBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "TavrelApp.h"
#include "HistoryDatabase.h"
#include "HeadsetListing.h"
#include "UpgradeLock.h"
#include "minisign.h"
#include "output_capture.h"
#include "platform/end_session.h"
#include "temp_file.h"
#include "upgrade_support.h"

CTavrelApp theApp;

namespace {

namespace fs = std::filesystem;
using headset_sim::Answer;
using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::Report;
using headset_sim::Result;
using headset_sim::Script;
using headset_sim::TestBed;
using namespace qelvaro_test;

const Report kSuccessEvent = {0x55, 0x01, 0x01, 0x00};
// How long the restart's cases wait for the return: long enough for a
// headset back within 50 ms to be seen under a sanitizer.
constexpr std::chrono::milliseconds kRestartCheck(5000);
const QString kUpgradeRunningTip = "An upgrade is running. Please wait: the window can be closed when it has ended.";

Config WithScript(const Script& script) {
    Config config;
    config.script = script;
    return config;
}

// A headset that reports success once it has the whole image.
Script Succeeding(std::size_t imageSize) {
    Script script;
    script.result = Result::Success;
    script.image_size = imageSize;
    return script;
}

// A headset that sends no result of its own: the test sends it.
Script Silent() {
    Script script;
    script.result = Result::None;
    return script;
}

class Upgrade : public ::testing::Test {
protected:
    void SetUp() override {
        WriteConfiguration("1a2b", "3c4d");
        RemoveProgramFiles();
        g_nConnectState = -1;
        // The download's cases: a headset that does not restart is not
        // waited for. The restart's cases check it.
        dlg.CheckRestartFor(std::chrono::milliseconds(0));
    }
    void TearDown() override { RemoveProgramFiles(); }

    // Everything a test put beside the program, besides the program, the
    // library and the configuration.
    static void RemoveProgramFiles() {
        for (const auto& entry : fs::directory_iterator(OwnFolder())) {
            const std::string name = entry.path().filename().string();
            if (entry.path() == fs::read_symlink("/proc/self/exe") || name == "libMurtelaHID.so" ||
                name == "QelvaroConfig.ini")
                continue;
            fs::remove_all(entry.path());
        }
    }

    QString Item(int id) { return Text(dlg.GetDlgItem(id)); }
    bool UpgradeEnabled() { return dlg.GetDlgItem(IDC_UPGRADE)->IsWindowEnabled(); }
    int Pixels(int id, QRgb colour) { return CountPixels(Render(dlg), ControlRect(*dlg.GetDlgItem(id)), colour); }
    // The worker has ended: the button is back and the hold is over.
    bool Idle() { return UpgradeEnabled() && !dlg.UpgradeRunning(); }

    // The look after an upgrade ended: both texts in green or both in red,
    // the button back, and the outcome as the log's last line.
    void ExpectOutcome(bool succeeded) {
        const QRgb colour = succeeded ? kGreen : kRed, other = succeeded ? kRed : kGreen;
        EXPECT_EQ(Item(IDC_CONN_STATUS), succeeded ? "Upgrade FW successful, waiting for restart ..."
                                                   : "Upgrade failed, please try again ...");
        EXPECT_EQ(Item(IDC_RESULT), succeeded ? "Successful" : "Failed");
        if (succeeded) {
            EXPECT_EQ(dlg.m_progress.GetPos(), 100) << "a success fills the bar";
        }
        EXPECT_EQ(dlg.m_bStatusOk, succeeded);
        EXPECT_EQ(dlg.m_bResultOk, succeeded);
        EXPECT_GT(Pixels(IDC_CONN_STATUS, colour), 20);
        EXPECT_EQ(Pixels(IDC_CONN_STATUS, other), 0);
        EXPECT_GT(Pixels(IDC_RESULT, colour), 50);
        EXPECT_EQ(Pixels(IDC_RESULT, other), 0);
        EXPECT_TRUE(UpgradeEnabled());
        // The end's line, then the verdict's.
        const std::vector<std::wstring> log = LogMessages(dlg);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], succeeded ? L"Update finish success" : L"Update finish failed");
        EXPECT_EQ(log.back().rfind(succeeded ? L"upgrade successful: " : L"upgrade failed: ", 0), 0u);
    }
    void ExpectSucceeded() { ExpectOutcome(true); }
    void ExpectFailed() { ExpectOutcome(false); }
    // The whole image is in and the library waits for the headset's result
    // (none comes until the test sends it): the library writes nothing to
    // the status channel meanwhile.
    bool AwaitingResult(const Headset& headset, std::size_t imageSize) {
        return WaitFor([&] { return headset.image().size() == imageSize && ChannelText(dlg) == "100.00\n"; });
    }

    TestBed bed;
    CTavrelDlg dlg;
};

TEST_F(Upgrade, PluggedConnectedUpgradedWithProgressAndTheImageByteForByte) {
    const std::vector<uint8_t> image = PatternBytes(63 * 3, 1);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Silent()));
    INT_PTR result = RunModal(dlg, [&] {
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_FALSE(box.seen);

        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Upgrading"; }));
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Into FW upgrade, please wait a moment ...");
        // The colours stay as they were: the status green from Connect, the
        // result red from the start.
        EXPECT_EQ(dlg.m_bStatusOk, 1);
        EXPECT_EQ(dlg.m_bResultOk, 0);
        EXPECT_FALSE(UpgradeEnabled());

        ASSERT_TRUE(AwaitingResult(headset, image.size()));
        bool secondTimer = false;
        for (QTimer* timer : dlg.GetWidget()->findChildren<QTimer*>())
            secondTimer = secondTimer || (timer->isActive() && timer->interval() == 1000);
        EXPECT_TRUE(secondTimer) << "the progress timer runs once a second";
        // Timer 10 restarted at a faster pace, so that a real tick reads the
        // channel without waiting a second (what a tick makes of each text
        // is tested below, tick by tick).
        dlg.SetTimer(10, 20);
        EXPECT_TRUE(WaitFor([&] { return dlg.m_progress.GetPos() == 100; })) << "the library's own 100.00";

        headset.send(0, kSuccessEvent);
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        ExpectSucceeded();
        EXPECT_EQ(headset.image(), image);
        ASSERT_EQ(headset.update_requests().size(), 1u);
        EXPECT_EQ(headset.update_requests()[0][2], 0) << "the index box shows 0";
        const std::vector<std::wstring> log = LogMessages(dlg);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3], L"Update finish success\n\n") << "the library's last message";
        // The download's end stopped the timer; the result text did not
        // empty the bar.
        EXPECT_FALSE(dlg.KillTimer(10));
        EXPECT_EQ(dlg.m_progress.GetPos(), 100);
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

// Two headsets of one model: the window connects and upgrades the one it
// shows, after a Tip that names it (Cancel stops before anything is
// written); the other receives nothing at all, not even a session start.
TEST_F(Upgrade, WithTwoHeadsetsOnlyTheShownOneIsConnectedAndUpgraded) {
    const std::vector<uint8_t> image = PatternBytes(63 * 3, 4);
    WriteProgramFile("Model 7.bin", image);
    Config a = WithScript(Succeeding(image.size()));
    a.identity.serial = "A1";
    Config b = a;
    b.identity.serial = "B2";
    Headset first(bed, a);
    Headset second(bed, b);
    RunModal(dlg, [&] {
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        ASSERT_TRUE(dlg.Session().Shown());
        const bool firstShown = dlg.Session().Shown()->serial == "A1";
        Headset& shown = firstShown ? first : second;
        Headset& other = firstShown ? second : first;
        const QString tip = QString(
                                "The headset Model 7 (serial %1, port %2) will be upgraded. The other headsets "
                                "plugged in are left alone.")
                                .arg(firstShown ? "A1" : "B2", QString::fromStdString(shown.port()));

        bool cancelled = false;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                cancelled = box->text() == tip;
                box->button(QMessageBox::Cancel)->click();
            }
        });
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return cancelled; }));
        EXPECT_TRUE(shown.update_requests().empty()) << "Cancel writes nothing";
        EXPECT_TRUE(UpgradeEnabled());

        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_EQ(box.text, tip);
        EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        ASSERT_TRUE(WaitFor([&] { return Idle() && Item(IDC_RESULT) == "Successful"; }));
        EXPECT_EQ(shown.image(), image);
        EXPECT_EQ(SessionStarts(shown), 1);
        EXPECT_TRUE(other.received(0).empty());
        EXPECT_TRUE(other.received(1).empty());
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

TEST_F(Upgrade, WhileTheWorkerRunsTheDialogStaysOpenAndArrivalsWait) {
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 2);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Silent()));
    INT_PTR result = RunModal(dlg, [&] {
        ASSERT_EQ(SessionStarts(headset), 1);
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(AwaitingResult(headset, image.size()));

        // Esc, the close box and Enter outside a button would each end the
        // dialog; each is refused with one Tip, never two stacked (a second
        // close while the Tip is up adds none).
        const std::function<void()> attempts[] = {
            [&] { PressKey(dlg.GetDlgItem(IDC_INDEX), Qt::Key_Escape); },
            [&] { dlg.GetWidget()->close(); },
            [&] { PressKey(dlg.GetDlgItem(IDC_INDEX), Qt::Key_Return); },
        };
        for (const auto& attempt : attempts) {
            const SeenBox box = WatchMessageBox(attempt, [&] { dlg.GetWidget()->close(); });
            EXPECT_TRUE(box.seen);
            EXPECT_EQ(box.text, kUpgradeRunningTip);
            EXPECT_EQ(box.title, "Tip");
            EXPECT_EQ(box.icon, QMessageBox::Information);
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            EXPECT_EQ(box.stacked, 0);
        }
        QApplication::processEvents();
        EXPECT_TRUE(dlg.GetWidget()->isVisible());

        // Neither the console nor a second upgrade reaches the library.
        const std::size_t logged = LogMessages(dlg).size();
        const std::size_t commands = headset.received(0).size();
        dlg.SetDlgItemText(IDC_SEND_DATA, L"55 57");
        dlg.OnBnClickedSend();
        dlg.OnBnClickedUpgrade();
        EXPECT_EQ(headset.received(0).size(), commands);
        EXPECT_EQ(headset.update_requests().size(), 1u);
        EXPECT_EQ(LogMessages(dlg).size(), logged);

        // A device arrives: its scan (and Connect) waits. Another arrival
        // notice adds nothing. A removal still resets the texts.
        const std::string disk = bed.add_other_usb_device("USB disk");
        ASSERT_TRUE(WaitFor([&] { return dlg.Session().ArrivalHeld(); }));
        dlg.OnDeviceChange(DBT_DEVICEARRIVAL, 0);
        bed.remove_device(disk);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Not connected"; }));
        EXPECT_EQ(g_nConnectState, -1);
        EXPECT_EQ(SessionStarts(headset), 1);

        headset.send(0, kSuccessEvent);
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        // The held arrival is scanned once, after the result was shown, when
        // the last arrival has had its settling time.
        EXPECT_FALSE(dlg.Session().ArrivalHeld());
        ASSERT_TRUE(WaitFor([&] { return SessionStarts(headset) == 2; }));
        EXPECT_EQ(g_nConnectState, 1);
        EXPECT_EQ(Item(IDC_PRODUCT), "Model 7");
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        EXPECT_EQ(Item(IDC_RESULT), "Successful");
        EXPECT_EQ(headset.image(), image);
        QTest::qWait(50);
        EXPECT_EQ(SessionStarts(headset), 2);

        // Once the worker has ended, Esc closes as always.
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

// A request to end the program (SIGTERM, SIGINT, SIGHUP) during an upgrade
// is said once on standard error and carried out through the cancel command
// (the session released) as soon as the upgrade has ended, also while a Tip
// is still up.
TEST_F(Upgrade, ASignalDuringTheUpgradeEndsTheProgramOnceTheUpgradeHasEnded) {
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 11);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Silent()));
    // The program's handling of the three signals, for this test only.
    const int endSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i) ::sigaction(endSignals[i], nullptr, &saved[i]);
    platform::CloseWindowsOnTerminationSignals();
    OutputCapture err(stderr);
    const std::string said = "An upgrade is running: the program ends when it has ended.\n";
    StandInLibrary& library = StandIn(dlg);
    int releases = 0;
    INT_PTR result = RunModal(dlg, [&] {
        library.releaseDev = [&] {
            ++releases;
            return library.real.ReleaseDev();
        };
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(AwaitingResult(headset, image.size()));
        for (int sig : endSignals) {
            ::raise(sig);
            ASSERT_TRUE(WaitFor([&] { return occurrences(err.text(), said) > 0; }));
            QTest::qWait(50);  // lets a second line show, were one written
        }
        EXPECT_EQ(occurrences(err.text(), said), 1) << err.text();
        EXPECT_TRUE(dlg.GetWidget()->isVisible());
        EXPECT_EQ(releases, 0);

        const SeenBox box = WatchMessageBox([&] { PressKey(dlg.GetDlgItem(IDC_INDEX), Qt::Key_Escape); },
                                            [&] {
                                                headset.send(0, kSuccessEvent);
                                                EXPECT_TRUE(WaitFor([&] { return !dlg.GetWidget()->isVisible(); }));
                                            });
        EXPECT_EQ(box.text, kUpgradeRunningTip);
    });
    for (int i = 0; i < 3; ++i) ::sigaction(endSignals[i], &saved[i], nullptr);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(headset.image(), image);
}

enum class Failure { Refusal, NoAnswer, UnplugMidTransfer };

struct FailureCase {
    const char* what;
    Failure failure;
    const char* lastMessage;  // the library's, logged before the outcome
    const char* cause;        // then "upgrade failed: " and this
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class FailedUpgrade : public Upgrade, public ::testing::WithParamInterface<FailureCase> {};

// The cause goes to the event log, standard error and the library's
// console text, which the program captures (here the test) and the
// session tells the causes from.
TEST_P(FailedUpgrade, ShowsFailedInRedTellsTheCauseAndASecondClickStartsAfresh) {
    const FailureCase& c = GetParam();
    TempFile console;
    std::unique_ptr<ConsoleCapture> capture = ConsoleCapture::Start(::dup(console.fd()));
    ASSERT_NE(capture, nullptr);
    dlg.UseConsole(capture.get());
    OutputCapture err(stderr);
    const std::vector<uint8_t> image = PatternBytes(c.failure == Failure::UnplugMidTransfer ? 63 * 100 : 63, 3);
    WriteProgramFile("Model 7.bin", image);
    Script script = Succeeding(image.size());
    if (c.failure == Failure::Refusal) script.answer = Answer::Refuse;
    if (c.failure == Failure::NoAnswer) script.answer = Answer::Never;
    if (c.failure == Failure::UnplugMidTransfer) script.paced = true;
    Headset headset(bed, WithScript(script));
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        ClickButton(dlg, IDC_UPGRADE);
        if (c.failure == Failure::UnplugMidTransfer) {
            ASSERT_TRUE(WaitFor([&] { return headset.image().size() >= 63 * 2; }));
            headset.unplug();
        }
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Failed" && Idle(); }));
        ExpectFailed();
        const std::vector<std::wstring> log = LogMessages(dlg);
        EXPECT_EQ(log[log.size() - 3], QString(c.lastMessage).toStdWString());
        const std::string cause = "upgrade failed: " + std::string(c.cause);
        EXPECT_EQ(QString::fromStdWString(log.back()).toStdString().substr(0, cause.size()), cause);
        EXPECT_EQ(occurrences(err.text(), cause), 1) << err.text();
        capture->Mark();  // the console text so far is in the file
        EXPECT_EQ(occurrences(console.Text(), cause), 1);
        EXPECT_EQ(headset.update_requests().size(), 1u);

        headset.script(Succeeding(image.size()));
        if (c.failure == Failure::UnplugMidTransfer) {
            headset.replug();
            ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Connected Successful"; }));
        }
        const std::size_t requests = headset.update_requests().size();
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && Idle(); }));
        ExpectSucceeded();
        EXPECT_EQ(headset.update_requests().size(), requests + 1);
        EXPECT_EQ(headset.image(), image);
    });
}

// The window's upgrades in the user's history, once their outcome is final,
// and an image refused with a trusted key installed: a Tip says why and
// nothing reaches the headset. The restart's record waits for the return.
TEST_F(Upgrade, EachOutcomeIsRecordedAndARefusedImageIsToldInATip) {
    const fs::path history = HistoryFilePath();
    fs::remove(history);
    // The library's console text tells a refusal from no answer, as the program captures it.
    TempFile console;
    std::unique_ptr<ConsoleCapture> capture = ConsoleCapture::Start(::dup(console.fd()));
    ASSERT_NE(capture, nullptr);
    dlg.UseConsole(capture.get());
    const std::vector<uint8_t> image = PatternBytes(63 * 4, 5);
    WriteProgramFile("Model 7.bin", image);
    fs::create_directories(OwnFolder() / "keys");
    const KeyPair key = MakeKeyPair(OwnFolder(), "maker");
    ASSERT_EQ(key.id.size(), 16u);
    fs::rename(key.pub, OwnFolder() / "keys" / "maker.pub");
    Script refusing = Succeeding(image.size());
    refusing.answer = Answer::Refuse;
    Config config = WithScript(refusing);
    config.restart.enabled = true;
    config.restart.delay = std::chrono::milliseconds(50);
    Headset headset(bed, config);
    dlg.CheckRestartFor(kRestartCheck);
    auto outcomes = [&] {
        std::vector<std::string> told;
        for (const HistoryRecord& record : ReadHistory(history).records) told.push_back(record.outcome);
        return told;
    };
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        // Unsigned, with a key installed: refused before anything is written.
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_EQ(box.title, "Tip");
        EXPECT_TRUE(box.text.startsWith("The firmware image is not sent: the image is not signed"))
            << box.text.toStdString();
        EXPECT_TRUE(headset.update_requests().empty());
        EXPECT_EQ(outcomes(), std::vector<std::string>{"image-refused"});

        // Signed: sent; the headset refuses update mode.
        ASSERT_TRUE(SignImage(key, OwnFolder() / "Model 7.bin", "product=\"Model 7\" id=1a2b:3c4d version=0101"));
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Failed" && Idle(); }));
        EXPECT_EQ(outcomes(), (std::vector<std::string>{"image-refused", "refused"}));

        // Then it takes the image, restarts and comes back with the announced version.
        headset.script(Succeeding(image.size()));
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful"; }));
        // Its record is final once the restart has been checked; until then
        // the run is under way.
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        ASSERT_TRUE(WaitFor([&] { return outcomes().size() == 3 && outcomes().back() != "under-way"; }));
        const HistoryRecord last = ReadHistory(history).records.back();
        EXPECT_EQ(last.outcome, "successful");
        EXPECT_EQ(last.program, "window");
        EXPECT_EQ(last.versionBefore, "V_100");
        EXPECT_EQ(last.versionAfter, "V_101");
        EXPECT_EQ(last.signature, key.id);
        EXPECT_EQ(last.imageSize, image.size());
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

// A file of a key folder that does not load keeps signatures required: an
// unsigned image is refused in a Tip, and the file is named, with why, in
// the event log, on standard error and in the console log.
TEST_F(Upgrade, AKeyFileThatDoesNotLoadIsNamedAndKeepsSignaturesRequired) {
    TempFile console;
    std::unique_ptr<ConsoleCapture> capture = ConsoleCapture::Start(::dup(console.fd()));
    ASSERT_NE(capture, nullptr);
    dlg.UseConsole(capture.get());
    OutputCapture err(stderr);
    const std::vector<uint8_t> image = PatternBytes(63 * 4, 7);
    WriteProgramFile("Model 7.bin", image);
    fs::create_directories(OwnFolder() / "keys");
    std::ofstream(OwnFolder() / "keys" / "maker.pub") << "The maker's key goes here.\n";
    const std::string named =
        "trusted keys: " + (OwnFolder() / "keys" / "maker.pub").string() + ": not a minisign public key (not 2 lines)";
    Headset headset(bed, WithScript(Succeeding(image.size())));
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_TRUE(box.text.startsWith("The firmware image is not sent: the image is not signed"))
            << box.text.toStdString();
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        int logged = 0;
        for (const std::wstring& message : LogMessages(dlg))
            logged += occurrences(QString::fromStdWString(message).toStdString(), named);
        EXPECT_EQ(logged, 1);
        EXPECT_EQ(occurrences(err.text(), named), 1) << err.text();
        capture->Mark();
        EXPECT_EQ(occurrences(console.Text(), named), 1) << console.Text();
        EXPECT_TRUE(headset.update_requests().empty());
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(Headset, FailedUpgrade,
                         ::testing::Values(FailureCase{"Refusal", Failure::Refusal, "Enter update mode failed\n\n",
                                                       "the headset refused update mode"},
                                           FailureCase{"NoAnswer", Failure::NoAnswer, "Enter update mode failed\n\n",
                                                       "no answer from the headset to the update request"},
                                           FailureCase{"UnplugMidTransfer", Failure::UnplugMidTransfer,
                                                       "Update fail\n\n", "the headset was unplugged after "}),
                         [](const auto& info) { return std::string(info.param.what); });

// A success whose headset does not come back from its restart, or comes
// back with another version than the image announced, is not shown as one:
// red "Failed", and a Tip that says what became of it.
struct RestartFailure {
    const char* name;
    bool neverBack;
    std::uint16_t backWith;
    const char* tip;
    const char* verdictLine;
};

class FailedRestart : public Upgrade, public ::testing::WithParamInterface<RestartFailure> {};

TEST_P(FailedRestart, ShowsFailedAndATipInsteadOfSuccess) {
    const RestartFailure& c = GetParam();
    TempFile console;
    std::unique_ptr<ConsoleCapture> capture = ConsoleCapture::Start(::dup(console.fd()));
    ASSERT_NE(capture, nullptr);
    dlg.UseConsole(capture.get());
    dlg.CheckRestartFor(kRestartCheck);
    const std::vector<uint8_t> image = PatternBytes(63 * 4, 6);
    WriteProgramFile("Model 7.bin", image);
    fs::create_directories(OwnFolder() / "keys");
    const KeyPair key = MakeKeyPair(OwnFolder(), "maker");
    ASSERT_EQ(key.id.size(), 16u);
    fs::rename(key.pub, OwnFolder() / "keys" / "maker.pub");
    ASSERT_TRUE(SignImage(key, OwnFolder() / "Model 7.bin", "product=\"Model 7\" id=1a2b:3c4d version=0101"));
    Config config = WithScript(Succeeding(image.size()));
    config.restart.enabled = true;
    config.restart.delay = std::chrono::milliseconds(50);
    config.restart.never_back = c.neverBack;
    config.restart.version = c.backWith;
    Headset headset(bed, config);
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        LaterBoxes boxes;
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return !boxes.seen.empty(); }, 60'000));
        // Support reads the verdict after the library's last line, in the
        // console log and in the event log after "Update finish success".
        capture->Mark();
        const std::string text = console.Text();
        const std::size_t libraryLast = text.rfind("Update finish success");
        ASSERT_NE(libraryLast, std::string::npos) << text;
        std::string after = text.substr(text.find('\n', libraryLast) + 1);
        after.erase(0, after.find_first_not_of('\n'));
        EXPECT_EQ(after.substr(0, after.find('\n')), c.verdictLine) << text;
        const std::vector<std::wstring> log = LogMessages(dlg);
        const auto finished = std::find(log.begin(), log.end(), L"Update finish success");
        ASSERT_NE(finished, log.end());
        EXPECT_EQ(std::count(finished, log.end(), QString(c.verdictLine).toStdWString()), 1);
        EXPECT_TRUE(UpgradeEnabled()) << "the verdict ends the upgrade";
        EXPECT_EQ(headset.image(), image);
        EXPECT_EQ(boxes.seen[0].title, "Tip");
        EXPECT_EQ(boxes.seen[0].text, c.tip);
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
        EXPECT_EQ(Item(IDC_RESULT), "Failed");
        EXPECT_FALSE(dlg.m_bResultOk);
        EXPECT_GT(Pixels(IDC_RESULT, kRed), 50);
        EXPECT_EQ(Pixels(IDC_RESULT, kGreen), 0);
        EXPECT_EQ(boxes.seen.size(), 1u);
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Headset, FailedRestart,
    ::testing::Values(
        RestartFailure{"NeverBack", true, 0x0101,
                       "The headset did not come back after the upgrade. Plug it in again and check its version.",
                       "upgrade failed: the upgrade was sent, but the headset did not come back within 5 s"},
        RestartFailure{"BackWithTheOldVersion", false, 0x0100,
                       "The headset came back with V_100, but the image announced V_101: the upgrade did not take.",
                       "upgrade failed: the upgrade was sent, but the headset came back with V_100, the image "
                       "announced V_101"}),
    [](const auto& info) { return std::string(info.param.name); });

// An upgrade has not ended until its restart is checked: meanwhile
// UpgradeFW stays disabled, with "Successful" in green, and a click (or the
// handler called as Enter would) sends nothing to the restarting headset.
// The verdict enables it again, and the history holds one record.
TEST_F(Upgrade, NoSecondUpgradeStartsDuringTheRestartCheck) {
    const fs::path history = HistoryFilePath();
    fs::remove(history);
    const std::vector<uint8_t> image = PatternBytes(63 * 4, 12);
    WriteProgramFile("Model 7.bin", image);
    Config config = WithScript(Succeeding(image.size()));
    config.restart.enabled = true;
    config.restart.delay = std::chrono::milliseconds(1500);
    Headset headset(bed, config);
    dlg.CheckRestartFor(kRestartCheck);
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && !dlg.UpgradeRunning(); }));
        ASSERT_TRUE(dlg.Session().AwaitingVerdict());
        EXPECT_FALSE(UpgradeEnabled());
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Upgrade FW successful, waiting for restart ...");
        EXPECT_EQ(dlg.m_bResultOk, 1);
        EXPECT_GT(Pixels(IDC_RESULT, kGreen), 50);
        const std::size_t commands = headset.received(0).size();
        const SeenBox box = WatchMessageBox([&] {
            ClickButton(dlg, IDC_UPGRADE);
            dlg.OnBnClickedUpgrade();
        });
        EXPECT_FALSE(box.seen);
        const UpgradeSession::Start again = dlg.Session().StartUpgrade(0);
        ASSERT_FALSE(again.Started());
        EXPECT_EQ(again.refusal->kind, OutcomeKind::NotStarted);
        EXPECT_EQ(Item(IDC_RESULT), "Successful");
        EXPECT_EQ(headset.received(0).size(), commands) << "nothing written to the restarting headset";
        EXPECT_EQ(headset.update_requests().size(), 1u);

        // Back with its new version: the verdict, and UpgradeFW again.
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        EXPECT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Connected Successful"; }));
        const std::vector<HistoryRecord> records = ReadHistory(history).records;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].outcome, "successful");
        EXPECT_EQ(records[0].versionAfter, "V_101");
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

// A headset pulled out during its download: the bar goes to 0 and stays
// there, whatever the download's last progress was.
TEST_F(Upgrade, APullDuringTheDownloadLeavesTheBarAtZero) {
    const std::vector<uint8_t> image = PatternBytes(63 * 3000, 8);
    WriteProgramFile("Model 7.bin", image);
    Script paced = Succeeding(image.size());
    paced.paced = true;
    Headset headset(bed, WithScript(paced));
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return dlg.m_progress.GetPos() >= 30; }));
        headset.unplug();
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Failed" && Idle(); }));
        EXPECT_EQ(dlg.m_progress.GetPos(), 0);
    });
}

TEST_F(Upgrade, BeforeAnyConnectTheClickShowsDeviceDisconnect) {
    WriteProgramFile("Model 7.bin", PatternBytes(63, 4));
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, -1);
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_TRUE(box.seen);
        EXPECT_EQ(box.text, "Device disconnect !");
        EXPECT_EQ(box.title, "Tip");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_EQ(LogMessages(dlg).back(), L"dev disconnect");
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Not connected");
        EXPECT_EQ(Item(IDC_RESULT), "Default");
        EXPECT_TRUE(UpgradeEnabled());
        EXPECT_FALSE(dlg.UpgradeRunning());
    });
}

// The headset's upgrade lock: while another process holds it (the test
// holds its nodes through descriptors of its own, which flock treats the same),
// nothing is written. Connect, which device notices start, waits without a
// box and connects once the lock is free; an UpgradeFW click says why in a
// "Tip" box. The dialog's own upgrade holds the lock until the download ends.
TEST_F(Upgrade, AnotherProgramsUpgradeHoldsBackConnectAndUpgrade) {
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 9);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Silent()));
    RunModal(dlg, [&] {
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        const int starts = SessionStarts(headset);
        const std::size_t commands = headset.received(0).size();
        UpgradeLock other = UpgradeLock::TryTake(ListHeadsets({0x1a2b, 0x3c4d}).value());
        ASSERT_EQ(other.state(), UpgradeLock::State::Held);

        for (int attempt = 0; attempt < 2; ++attempt) {
            const SeenBox box = WatchMessageBox([&] { dlg.OnBnClickedConnect(); });
            EXPECT_FALSE(box.seen) << "Connect runs by itself: it opens no box";
        }
        EXPECT_TRUE(dlg.Session().ConnectHeld());
        const auto log = LogMessages(dlg);
        EXPECT_EQ(std::count(log.begin(), log.end(), L"dev connect held: another program is upgrading"), 1);

        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_TRUE(box.seen);
        EXPECT_EQ(box.text.toStdWString(), kUpgradeBusyText);
        EXPECT_EQ(box.title, "Tip");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        // Long enough for the held Connect to have been tried again.
        QTest::qWait(1200);
        EXPECT_EQ(headset.received(0).size(), commands) << "nothing written while another upgrades";
        EXPECT_TRUE(headset.update_requests().empty());
        EXPECT_TRUE(UpgradeEnabled());
        EXPECT_FALSE(dlg.UpgradeRunning());

        other.Release();
        ASSERT_TRUE(WaitFor([&] { return SessionStarts(headset) == starts + 1 && !dlg.Session().ConnectHeld(); }))
            << "the held Connect runs once the lock is free";
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        const SeenBox none = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_FALSE(none.seen);
        ASSERT_TRUE(AwaitingResult(headset, image.size()));
        EXPECT_TRUE(UpgradeLock::TryTake(ListHeadsets({0x1a2b, 0x3c4d}).value()).busy())
            << "held from the request to the download's end";
        headset.send(0, kSuccessEvent);
        ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        ExpectSucceeded();
        EXPECT_EQ(UpgradeLock::TryTake(ListHeadsets({0x1a2b, 0x3c4d}).value()).state(), UpgradeLock::State::Held)
            << "released";
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

// A removal ends the wait of a held Connect: nothing connects when the lock
// is let go after the headset has gone.
TEST_F(Upgrade, ARemovalEndsAHeldConnect) {
    Headset headset(bed, WithScript(Silent()));
    RunModal(dlg, [&] {
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        UpgradeLock other = UpgradeLock::TryTake(ListHeadsets({0x1a2b, 0x3c4d}).value());
        ASSERT_EQ(other.state(), UpgradeLock::State::Held);
        dlg.OnBnClickedConnect();
        ASSERT_TRUE(dlg.Session().ConnectHeld());
        headset.unplug();
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Not connected"; }));
        EXPECT_FALSE(dlg.Session().ConnectHeld());
        other.Release();
        QTest::qWait(1200);
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Not connected");
        EXPECT_EQ(g_nConnectState, -1);
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

// A node of the headset that is no longer a character device (a link to a
// file) leaves no lock to take: Connect and UpgradeFW each say so in a "Tip"
// box that names the node, and nothing is written to the headset.
TEST_F(Upgrade, ALockThatCannotBeTakenIsToldInATipAndNothingIsWritten) {
    WriteProgramFile("Model 7.bin", PatternBytes(63 * 2, 9));
    Headset headset(bed, WithScript(Silent()));
    RunModal(dlg, [&] {
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        const std::size_t commands = headset.received(0).size();
        const auto listed = ListHeadsets({0x1a2b, 0x3c4d});
        ASSERT_TRUE(listed && listed->size() == 1);
        const std::string node = *std::max_element(listed->front().nodes.begin(), listed->front().nodes.end());
        const std::filesystem::path file = qelvaro_test::OwnFolder() / "not-a-node";
        std::ofstream(file).flush();
        ASSERT_TRUE(std::filesystem::remove(bed.root() + node));
        std::filesystem::create_symlink(file, bed.root() + node);
        const std::string said = "the headset's upgrade lock cannot be taken: " + node +
                                 " is not a character device; plug the headset in again and try again; if it happens "
                                 "again, check that its /dev/hidraw nodes are character devices that you can open.";
        for (const std::function<void()>& act : {std::function<void()>([&] { dlg.OnBnClickedConnect(); }),
                                                 std::function<void()>([&] { ClickButton(dlg, IDC_UPGRADE); })}) {
            const SeenBox box = WatchMessageBox(act);
            EXPECT_TRUE(box.seen);
            EXPECT_EQ(box.text.toStdString(), said);
            EXPECT_EQ(box.title, "Tip");
        }
        EXPECT_EQ(headset.received(0).size(), commands) << "nothing written without the lock";
        EXPECT_TRUE(headset.update_requests().empty());
        EXPECT_FALSE(dlg.UpgradeRunning());
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
}

TEST_F(Upgrade, AfterAConnectThatFailedWithMinus2TheDownloadIsStillTried) {
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 5);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Succeeding(image.size())));
    StandInLibrary& library = StandIn(dlg);
    RunModal(dlg, [&] {
        library.iniDev = FailWithMinus2;
        dlg.OnBnClickedConnect();
        ASSERT_EQ(g_nConnectState, -2);
        ASSERT_EQ(Item(IDC_CONN_STATUS), "Connected Failed");
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_FALSE(box.seen);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && Idle(); }));
        ExpectSucceeded();
        EXPECT_EQ(headset.image(), image);
        EXPECT_EQ(g_nConnectState, -2) << "the upgrade leaves the connection state alone";
    });
}

TEST_F(Upgrade, OnlyTheFileNamedExactlyByTheProductStringIsSent) {
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 6);
    WriteProgramFile("Model 7.bin", image);
    for (const char* decoy : {"model 7.bin", "Model 7.BIN"}) WriteProgramFile(decoy, PatternBytes(63 * 2, 7));
    Headset headset(bed, WithScript(Succeeding(image.size())));
    RunModal(dlg, [&] {
        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && Idle(); }));
        EXPECT_EQ(headset.image(), image);
        EXPECT_EQ(QString::fromStdWString(dlg.m_strFwPath),
                  QString::fromStdString((OwnFolder() / "Model 7.bin").string()));
    });
}

// The image is the file the headset's product string names as the device
// gave it, byte for byte: a string that is not UTF-8 finds its own file, and
// never the file its shown label would spell (the label's replacement
// character), whatever lies there.
class NotUtf8Product : public Upgrade, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotUtf8Product, NamesItsImageByteForByte) {
    const std::string product = GetParam();
    const std::vector<uint8_t> image = PatternBytes(63 * 2, 6);
    WriteProgramFile(product + ".bin", image);
    WriteProgramFile(QString::fromStdString(product).toStdString() + ".bin", PatternBytes(63 * 2, 7));
    Config config = WithScript(Succeeding(image.size()));
    config.identity.product = product;
    Headset headset(bed, config);
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_FALSE(box.seen) << box.text.toStdString();
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && Idle(); }));
        EXPECT_EQ(headset.image(), image);
    });
}

// A byte no UTF-8 has, Latin-1, a sequence cut short.
const char* const kNotUtf8Products[] = {"Model\xff 7", "Mod\xe8l 7", "Model 7\xc3"};
INSTANTIATE_TEST_SUITE_P(Products, NotUtf8Product, ::testing::ValuesIn(kNotUtf8Products));

// Cases where no file may be used, one for each check of the dialog's (the
// name's rules are FirmwareFilePath's, tested on their own).
struct NoFileCase {
    const char* what;
    const char* product;
    std::vector<std::string> files;    // put beside the program
    std::vector<std::string> folders;  // made beside the program
    std::vector<std::string> emptyFiles = {};
    // For a file that is there but cannot be sent, the end of the log line
    // that names it.
    const wchar_t* problem = nullptr;
};
void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.what; }

class NoUpgradeFile : public Upgrade, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(NoUpgradeFile, IsReportedAndNothingIsOpenedOrSent) {
    const NoFileCase& c = GetParam();
    const std::string product = c.product;
    for (const std::string& folder : c.folders) fs::create_directories(OwnFolder() / folder);
    for (const std::string& file : c.files) WriteProgramFile(file, PatternBytes(63, 8));
    for (const std::string& file : c.emptyFiles) WriteProgramFile(file, {});

    Config config;
    config.identity.product = product;
    Headset headset(bed, config);
    RunModal(dlg, [&] {
        ASSERT_EQ(Text(dlg.GetDlgItem(IDC_PRODUCT)).toStdString(), product);
        ASSERT_EQ(g_nConnectState, 1);
        const std::size_t logged = LogMessages(dlg).size();
        const SeenBox box = WatchMessageBox([&] { ClickButton(dlg, IDC_UPGRADE); });
        EXPECT_TRUE(box.seen);
        EXPECT_EQ(box.text, "No upgrade files found !");
        EXPECT_EQ(box.title, "Tip");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        // The verdict's one line, which names a file that is there.
        const std::vector<std::wstring> lines = LogMessagesSince(dlg, logged);
        ASSERT_EQ(lines.size(), 1u);
        if (c.problem)
            EXPECT_EQ(lines[0], L"upgrade failed: the firmware image cannot be sent: " +
                                    (OwnFolder() / "Model 7.bin").wstring() + c.problem);
        else
            EXPECT_EQ(lines[0].rfind(L"upgrade failed: no firmware image for the headset", 0), 0u) << lines[0];
        EXPECT_TRUE(headset.update_requests().empty());
        EXPECT_TRUE(UpgradeEnabled());
        EXPECT_FALSE(dlg.UpgradeRunning());
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        EXPECT_EQ(Item(IDC_RESULT), "Default");
    });
}

INSTANTIATE_TEST_SUITE_P(
    Products, NoUpgradeFile,
    ::testing::Values(NoFileCase{"NoFileByThatName", "Model 7", {"model 7.bin"}, {}},
                      NoFileCase{"AFolderByThatName", "Model 7", {}, {"Model 7.bin"}, {}, L" is not a regular file"},
                      NoFileCase{"SlashIntoASubfolder", "sub/Model 7", {"sub/Model 7.bin"}, {"sub"}},
                      // Nothing to send: the headset is not put into update mode for it.
                      NoFileCase{"AnEmptyImage", "Model 7", {}, {}, {"Model 7.bin"}, L" is empty"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Upgrade, TheIndexBoxGivesTheRequestsIndexByte) {
    WriteProgramFile("Model 7.bin", PatternBytes(63, 9));
    // A refusing headset ends each download right after its request.
    Script refusing;
    refusing.answer = Answer::Refuse;
    Headset headset(bed, WithScript(refusing));
    const struct {
        const wchar_t* text;
        uint8_t byte;
    } cases[] = {{L"0", 0}, {L"", 0}, {L"300", 44}, {L"7", 7}};
    RunModal(dlg, [&] {
        std::size_t n = 0;
        for (const auto& c : cases) {
            dlg.SetDlgItemText(IDC_INDEX, c.text);
            ClickButton(dlg, IDC_UPGRADE);
            ++n;
            ASSERT_TRUE(WaitFor([&] { return headset.update_requests().size() == n && Idle(); }));
            const Report request = headset.update_requests().back();
            EXPECT_EQ(request[0], 0x55);
            EXPECT_EQ(request[1], 0x55);
            EXPECT_EQ(request[2], c.byte) << QString::fromWCharArray(c.text).toStdString();
        }
    });
}

// Timer 10's ticks, one by one: the first progress number of an upgrade
// sets the bar, later ones only move it on, other texts leave it, and a
// removal empties it until the next number. Only timer 10 reads the channel.
TEST_F(Upgrade, TheProgressBarNeverGoesBackWithinAnUpgrade) {
    const struct {
        const char* step;  // a channel text read by a tick, or an event
        int position;
    } steps[] = {
        {"33.00\n", 33}, {"20.00\n", 33}, {"Update fail\n\n", 33}, {"no channel", 33}, {"57.80\n", 57},
        {"removal", 0},  {"12.00\n", 12}, {"upgrade start", 12},   {"5.00\n", 5},
    };
    RunModal(dlg, [&] {
        WriteChannel(dlg, "80.00\n");
        dlg.OnTimer(11);
        EXPECT_EQ(dlg.m_progress.GetPos(), 0) << "another timer";
        for (const auto& step : steps) {
            const std::string what = step.step;
            char* channel = dlg.m_pSharedMem;
            if (what == "removal") {
                dlg.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, 0);
            } else if (what == "upgrade start") {
                dlg.RunUpgrade();
                dlg.KillTimer(10);  // the ticks are the test's
            } else {
                if (what == "no channel")
                    dlg.m_pSharedMem = nullptr;
                else
                    WriteChannel(dlg, step.step);
                dlg.OnTimer(10);
                dlg.m_pSharedMem = channel;
            }
            EXPECT_EQ(dlg.m_progress.GetPos(), step.position) << what;
        }
    });
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Makes thread starts fail for a while, for real: new threads ask for a
// stack larger than the address space has left.
class NoNewThreads {
public:
    NoNewThreads() {
        pthread_attr_t attr;
        pthread_getattr_default_np(&saved_);
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kStack);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
        getrlimit(RLIMIT_AS, &limit_);
        rlimit tight = limit_;
        tight.rlim_cur = VirtualSize() + kStack / 4;
        setrlimit(RLIMIT_AS, &tight);
    }
    ~NoNewThreads() {
        setrlimit(RLIMIT_AS, &limit_);
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

private:
    static constexpr std::size_t kStack = std::size_t{1} << 30;
    static rlim_t VirtualSize() {
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    }
    pthread_attr_t saved_;
    rlimit limit_;
};

TEST_F(Upgrade, AWorkerThatCannotStartShowsTheFailedStateAndMayBeTriedAgain) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve the address space that this test limits";
    const std::vector<uint8_t> image = PatternBytes(63, 10);
    WriteProgramFile("Model 7.bin", image);
    Headset headset(bed, WithScript(Succeeding(image.size())));
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        {
            NoNewThreads noThreads;
            dlg.OnBnClickedUpgrade();
        }
        EXPECT_FALSE(dlg.UpgradeRunning());
        ExpectFailed();
        const std::vector<std::wstring> log = LogMessages(dlg);
        EXPECT_EQ(log.back(),
                  L"upgrade failed: the upgrade could not be started: no thread for the download could be started");
        EXPECT_TRUE(headset.update_requests().empty());
        EXPECT_FALSE(dlg.KillTimer(10)) << "no timer without a worker";

        ClickButton(dlg, IDC_UPGRADE);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_RESULT) == "Successful" && Idle(); }));
        EXPECT_EQ(headset.image(), image);
    });
}

}  // namespace
