// The headset as the dialog finds it: the scan at start and after each
// arrival, the identity it shows, the Connect command it starts, and the
// reset on removal. The real library is bound from the program's folder and
// talks to the simulated headset through the real hidapi.
#include <filesystem>
#include <memory>

#include "TavrelApp.h"
#include "output_capture.h"
#include "upgrade_support.h"

// Each case runs the dialog modally and makes its checks in the callback given to RunModal, while
// the window is up. A Headset built before that call is there for the scan at start; one built
// inside the callback arrives as a new device, and the case waits for the text its event leads to.
// Outcomes are read from the controls, the dialog's flags, the global g_nConnectState and the
// number of sessions the headset saw start.
CTavrelApp theApp;

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;

const QString kDashes = "- - - - - - - - -";

class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        // The dialog member is already constructed here, so these IDs count because the dialog
        // reads the file when it runs; parameterized cases can therefore overwrite it in their
        // body.
        qelvaro_test::WriteConfiguration("1a2b", "3c4d");
        // The state is global and outlives the dialog: a 1 left by an earlier case could fail
        // ExpectNoDeviceLook, which wants -1.
        g_nConnectState = -1;
    }
    QString Item(int id) { return Text(dlg.GetDlgItem(id)); }
    // Renders the whole dialog but counts within the status control's rectangle, so the red or
    // green of another control cannot pass for the status colour.
    int StatusPixels(QRgb colour) {
        QImage image = qelvaro_test::Render(dlg);
        return qelvaro_test::CountPixels(image, qelvaro_test::ControlRect(*dlg.GetDlgItem(IDC_CONN_STATUS)), colour);
    }
    // Serves the start, the removal and the configurations that match nothing. Uses EXPECT
    // throughout, so one call reports each field that was not reset.
    void ExpectNoDeviceLook() {
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Not connected");
        EXPECT_EQ(Item(IDC_PRODUCT), kDashes);
        EXPECT_EQ(Item(IDC_VERSION), kDashes);
        EXPECT_EQ(Item(IDC_RESULT), "Default");
        EXPECT_EQ(dlg.m_bStatusOk, 0);
        EXPECT_EQ(dlg.m_bResultOk, 0);
        EXPECT_EQ(dlg.m_progress.GetPos(), 0);
        EXPECT_EQ(g_nConnectState, -1);
    }

    // Declared before the dialog, so destroyed after it; a case's own Headset objects, being
    // locals of the body, go before both.
    TestBed bed;
    CTavrelDlg dlg;
};

TEST_F(Presence, AHeadsetPluggedAtStartIsShownAndConnected) {
    Headset headset(bed);
    RunModal(dlg, [&] {
        EXPECT_EQ(Item(IDC_PRODUCT), "Model 7");
        EXPECT_EQ(Item(IDC_VERSION), "V_100");
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");
        EXPECT_EQ(dlg.m_bStatusOk, 1);
        EXPECT_EQ(g_nConnectState, 1);
        EXPECT_GT(StatusPixels(kGreen), 20);
        EXPECT_EQ(dlg.m_reportIdNum, 2);
        EXPECT_EQ(SessionStarts(headset), 1);
    });
}

TEST_F(Presence, ArrivalScansAndConnectsThenRemovalResets) {
    std::unique_ptr<Headset> headset;
    RunModal(dlg, [&] {
        ExpectNoDeviceLook();
        headset = std::make_unique<Headset>(bed);
        // The arrival is handled while the dialog runs, hence the wait. A failed ASSERT leaves
        // just this callback, not the test body.
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Connected Successful"; }));
        EXPECT_EQ(Item(IDC_PRODUCT), "Model 7");
        EXPECT_EQ(SessionStarts(*headset), 1);

        // Marks of a finished upgrade, set by hand: without them progress, result flag and result
        // text would still hold their start values, and the check after the removal would pass
        // even if they were not reset.
        dlg.m_progress.SetPos(40);
        dlg.m_bResultOk = 1;
        dlg.GetDlgItem(IDC_RESULT)->SetWindowText(L"Successful");
        headset->unplug();
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Not connected"; }));
        ExpectNoDeviceLook();

        headset->replug();
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Connected Successful"; }));
        EXPECT_EQ(g_nConnectState, 1);
    });
}

// On a loaded machine the HID nodes can come after the arrival's 500 ms:
// the bounded re-scan still finds them, and connects once.
TEST_F(Presence, NodesAddedASecondAfterTheUsbDeviceConnectOnce) {
    Config late;
    late.hidraw_after = std::chrono::milliseconds(1000);
    std::unique_ptr<Headset> headset;
    RunModal(dlg, [&] {
        headset = std::make_unique<Headset>(bed, late);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Connected Successful"; }));
        EXPECT_EQ(Item(IDC_PRODUCT), "Model 7");
        EXPECT_FALSE(dlg.Session().RescanRunning()) << "the re-scan ends with the scan that connects";
        EXPECT_EQ(SessionStarts(*headset), 1);
    });
}

TEST_F(Presence, AnyOtherDeviceComingOrGoingCountsToo) {
    Headset headset(bed);
    RunModal(dlg, [&] {
        ASSERT_EQ(SessionStarts(headset), 1);
        const std::string disk = bed.add_other_usb_device("USB disk");
        // The status already reads as connected, so waiting for its text would end at once; the
        // second session start is what shows the new scan.
        ASSERT_TRUE(WaitFor([&] { return SessionStarts(headset) == 2; })) << "a new scan connects again";
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Successful");

        // The headset stays plugged in; the disk's removal alone brings back the look without a
        // device.
        bed.remove_device(disk);
        ASSERT_TRUE(WaitFor([&] { return Item(IDC_CONN_STATUS) == "Not connected"; }));
        ExpectNoDeviceLook();
    });
}

// `what` becomes part of the test's name through the generator below, so it must be unique in its
// suite and hold just letters, digits or underscores.
struct MatchCase {
    const char* what;
    const char* vid;
    const char* pid;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

// Presence already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class NoMatch : public Presence, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(NoMatch, ScansWithoutConnecting) {
    qelvaro_test::WriteConfiguration(GetParam().vid, GetParam().pid);
    Headset headset(bed);
    RunModal(dlg, [&] {
        ExpectNoDeviceLook();
        EXPECT_EQ(SessionStarts(headset), 0);
    });
}

// 0x1A2B and 0x1a2b are the same number, yet the upper-case texts must not match: the letter case
// of the configured text counts. 3c4e is one off the simulated 3c4d.
INSTANTIATE_TEST_SUITE_P(Configurations, NoMatch,
                         ::testing::Values(MatchCase{"UpperCaseVid", "1A2B", "3c4d"},
                                           MatchCase{"UpperCasePid", "1a2b", "3C4D"}, MatchCase{"EmptyVid", "", "3c4d"},
                                           MatchCase{"EmptyBoth", "", ""}, MatchCase{"OtherProduct", "1a2b", "3c4e"}),
                         [](const auto& info) { return std::string(info.param.what); });

// An ID of 0 (as Connect would hand it to the library: the low 16 bits)
// is no ID: the library would take it as "any device". Nothing is connected,
// and one line in the log and on standard error names the configuration's
// problem (no valid ids, or a value that is not four hexadecimal digits).
class ZeroId : public Presence, public ::testing::WithParamInterface<MatchCase> {};

// Three occasions to connect, the start, the button's handler and an arrival, must start no
// session and together leave one message.
TEST_P(ZeroId, ConnectsNothingAndSaysTheConfigurationHasNoValidIds) {
    qelvaro_test::WriteConfiguration(GetParam().vid, GetParam().pid);
    Headset headset(bed);
    OutputCapture err(stderr);
    RunModal(dlg, [&] {
        ExpectNoDeviceLook();
        dlg.OnBnClickedConnect();
        dlg.OnDeviceChange(DBT_DEVICEARRIVAL, 0);
        EXPECT_EQ(SessionStarts(headset), 0);
        EXPECT_EQ(g_nConnectState, -1);
        int said = 0;
        for (int i = 0; i < dlg.m_listLog.GetCount(); ++i) {
            std::wstring line;
            dlg.m_listLog.GetText(i, line);
            said += line.find(L"QelvaroConfig.ini: ") != std::wstring::npos;
        }
        EXPECT_EQ(said, 1);
    });
    EXPECT_EQ(occurrences(err.text(), "QelvaroConfig.ini: "), 1) << err.text();
}

// 10000 is 0x10000, whose low 16 bits are 0x0000, so it counts as zero although its text is not.
INSTANTIATE_TEST_SUITE_P(Configurations, ZeroId,
                         ::testing::Values(MatchCase{"VidZero", "0", "3c4d"}, MatchCase{"PidZero", "1a2b", "0"},
                                           MatchCase{"PidZeros", "1a2b", "0000"},
                                           MatchCase{"PidLow16BitsZero", "1a2b", "10000"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Presence, TheFirstMatchingInterfaceThatOpensIsUsed) {
    Config first, second;
    first.identity.product = "Model A";
    second.identity.product = "Model B";
    Headset a(bed, first);
    Headset b(bed, second);
    // Model A's nodes are listed first but cannot be opened.
    for (const std::string& node : a.nodes()) std::filesystem::remove(bed.root() + node);
    RunModal(dlg, [&] {
        EXPECT_EQ(Item(IDC_PRODUCT), "Model B");
        // The scan started Connect once, for the headset it shows: the
        // session is Model B's alone, and Model A's nodes are never tried.
        EXPECT_EQ(SessionStarts(b), 1);
        EXPECT_EQ(g_nConnectState, 1);
    });
}

struct IdentityCase {
    uint16_t version;
    const char* product;
    QString versionText;
    QString productText;
};

TEST_F(Presence, ShowsTheVersionInHexAndTheProductString) {
    // The version is lower-case hexadecimal without leading zeros: 0x00AB gives V_ab, 0x0100 gives
    // V_100, and 0 keeps one digit.
    const IdentityCase cases[] = {
        {0x0100, "Model 7", "V_100", "Model 7"},
        {0x00AB, "Model 7", "V_ab", "Model 7"},
        {0x0000, "Model 7", "V_0", "Model 7"},
        {0x0100, "", "V_100", ""},  // no product string: shown empty
    };
    for (const IdentityCase& c : cases) {
        Config config;
        config.identity.version = c.version;
        config.identity.product = c.product;
        Headset headset(bed, config);
        // Each round has a headset and a dialog of its own; both are gone before the next round
        // starts, so its scan meets a single headset.
        CTavrelDlg dialog;
        RunModal(dialog, [&] {
            EXPECT_EQ(Text(dialog.GetDlgItem(IDC_VERSION)), c.versionText);
            EXPECT_EQ(Text(dialog.GetDlgItem(IDC_PRODUCT)), c.productText);
        });
    }
}

TEST_F(Presence, AFailedConnectIsShownInRedWithItsResult) {
    Config oneRole;
    oneRole.interfaces = {{0x55}};
    Headset headset(bed, oneRole);
    StandInLibrary& library = StandIn(dlg);
    RunModal(dlg, [&] {
        EXPECT_EQ(g_nConnectState, -3) << "the library finds no 0x41 interface";
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Failed");
        EXPECT_EQ(dlg.m_bStatusOk, 0);
        EXPECT_GT(StatusPixels(kRed), 20);

        library.iniDev = FailWithMinus2;
        dlg.OnBnClickedConnect();
        EXPECT_EQ(g_nConnectState, -2);
        EXPECT_EQ(Item(IDC_CONN_STATUS), "Connected Failed");
    });
}

TEST_F(Presence, ConnectLogsTheLibrarysMessageAndTheOutcome) {
    Headset headset(bed);
    RunModal(dlg, [&] {
        const int lines = dlg.m_listLog.GetCount();
        ASSERT_GE(lines, 2);
        std::wstring message, outcome;
        dlg.m_listLog.GetText(lines - 2, message);
        dlg.m_listLog.GetText(lines - 1, outcome);
        EXPECT_NE(message.find(L" : MurtelaHID_IniDev:Success\n"), std::wstring::npos);
        EXPECT_NE(outcome.find(L" : dev connect suc"), std::wstring::npos);
    });
}

}  // namespace
