// The raw report console: a typed report written through the real library
// to the simulated headset, one report read back, and the outcome lines of
// the event log.
#include "TavrelApp.h"
#include "upgrade_support.h"

CTavrelApp theApp;

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::Report;
using headset_sim::TestBed;
using namespace qelvaro_test;

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        WriteConfiguration("1a2b", "3c4d");
        g_nConnectState = -1;
    }

    // Types text and clicks "send data" (shown for the test: the shipped
    // dialog hides both); the messages the click logged.
    std::vector<std::wstring> Send(const std::wstring& text) {
        dlg.GetDlgItem(IDC_SEND_DATA)->ShowWindow(SW_SHOW);
        dlg.GetDlgItem(IDC_SEND)->ShowWindow(SW_SHOW);
        const std::size_t from = LogMessages(dlg).size();
        dlg.SetDlgItemText(IDC_SEND_DATA, text.c_str());
        ClickButton(dlg, IDC_SEND);
        return LogMessagesSince(dlg, from);
    }

    TestBed bed;
    CTavrelDlg dlg;
};

// A headset with a third interface: the read goes to the third report ID
// of the Connect command's list.
Config ThreeInterfaces() {
    Config config;
    config.interfaces = {{0x55}, {0x41}, {0x50}};
    return config;
}

struct SendCase {
    const char* what;
    std::wstring text;
    bool answerWaiting;                 // the headset has a report for the read
    std::vector<std::wstring> outcome;  // the click's lines before the status text
    int landsOn;                        // interface that receives the report, or -1
    std::vector<uint8_t> head;          // its first bytes; the rest of the 64 are zero
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.what; }

class Sending : public Console, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sending, WritesReadsAndLogsTheOutcomes) {
    const SendCase& c = GetParam();
    const Config config = ThreeInterfaces();
    Headset headset(bed, config);
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, 1);
        ASSERT_EQ(dlg.m_reportIdNum, 3);
        std::size_t readIface = config.interfaces.size();
        for (std::size_t i = 0; i < config.interfaces.size(); ++i)
            if (config.interfaces[i].report_id == dlg.m_reportId[2]) readIface = i;
        ASSERT_LT(readIface, config.interfaces.size());

        headset.clear_received();
        if (c.answerWaiting) headset.send(readIface, {dlg.m_reportId[2], 0xA5});
        const std::vector<std::wstring> lines = Send(c.text);

        // A text that reached the library is followed by the library's
        // latest status message.
        std::vector<std::wstring> expected = c.outcome;
        const bool written = c.outcome.front().rfind(L"write", 0) == 0;
        const std::wstring status = QString::fromStdString(ChannelText(dlg)).toStdWString();
        if (written) {
            EXPECT_FALSE(status.empty());
            expected.push_back(status);
        }
        EXPECT_EQ(lines, expected);

        for (std::size_t i = 0; i < config.interfaces.size(); ++i) {
            std::vector<Report> got = headset.received(i);
            if (static_cast<int>(i) != c.landsOn) {
                EXPECT_TRUE(got.empty()) << "interface " << i;
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            Report want = c.head;
            want.resize(64, 0);
            EXPECT_EQ(got[0], want);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Sending,
    ::testing::Values(
        SendCase{"TwoBytes", L"55 57", true, {L"write data suc", L"read data suc"}, 0, {0x55, 0x57}},
        SendCase{"UpperCaseDigit", L"0A", false, {L"input data error ten place:1,65", L"get data fail"}, -1, {}},
        SendCase{"ThreeDigits", L"123", false, {L"get data fail"}, -1, {}}),
    [](const auto& info) { return std::string(info.param.what); });

struct ReadCall {
    int calls = 0;
    uint8_t reportId = 0xFF;
    int32_t length = 0, timeout = 0, retries = 0;
};
ReadCall g_read;

int32_t RecordRead(uint8_t reportId, uint8_t*, int32_t length, int32_t timeoutMs, int32_t retries) {
    g_read = {g_read.calls + 1, reportId, length, timeoutMs, retries};
    return 64;
}

TEST_F(Console, BeforeAnyConnectTheReadAsksForReportIdZero) {
    StandInLibrary& library = StandIn(dlg);
    RunModal(dlg, [&] {
        ASSERT_EQ(g_nConnectState, -1);
        // The real library without a session: both fail, and its channel
        // holds no message yet, so no status line follows.
        EXPECT_EQ(Send(L"55 57"), (std::vector<std::wstring>{L"write data fail", L"read data fail. ret:-2"}));
        EXPECT_EQ(ChannelText(dlg), "");

        // The read's arguments, seen by the stand-in's answer.
        library.read = RecordRead;
        EXPECT_EQ(Send(L"55 57"), (std::vector<std::wstring>{L"write data fail", L"read data suc"}));
        EXPECT_EQ(g_read.calls, 1);
        EXPECT_EQ(g_read.reportId, 0);
        EXPECT_EQ(g_read.length, 64);
        EXPECT_EQ(g_read.timeout, 100);
        EXPECT_EQ(g_read.retries, 3);
    });
}

TEST_F(Console, UnboundEntryPointsCountAsFailedCalls) {
    LibraryEntryPoints entry = LoadDeviceLibrary().entry;
    entry.write = nullptr;
    entry.read = nullptr;
    StandIn(dlg, entry);
    RunModal(dlg, [&] {
        EXPECT_EQ(Send(L"55 57"), (std::vector<std::wstring>{L"write data fail", L"read data fail. ret:-1"}));
    });
}

}  // namespace
