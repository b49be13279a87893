// The single upgrade's verdicts around its session, on the real session
// over the fake library and loop: what ends the wait for the chosen
// headset, and that nothing is sent to a headset once one of them has
// ended it; a signal during the download does not stop it, and one during
// its restart check ends that wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SessionSettings.h"
#include "SingleUpgrade.h"
#include "session_fakes.h"

namespace {

using namespace session_fakes;
using Reason = SingleUpgrade::Reason;
using RunKind = SingleUpgrade::Event::Kind;

constexpr int kWaitSeconds = 5;

class SingleUpgradeRun : public ::testing::Test {
protected:
    SingleUpgradeRun() {
        programFolder = std::filesystem::temp_directory_path() / ("single_upgrade_test." + std::to_string(::getpid()));
        std::filesystem::create_directories(programFolder);
        std::ofstream(programFolder / "Q7.bin", std::ios::binary) << std::string(63 * 10, '\x5a');
    }
    ~SingleUpgradeRun() override {
        if (library.downFWCalls > finished) library.EndDownload(0);
        run.reset();
        std::filesystem::remove_all(programFolder);
    }

    void Start(std::string serial = {}, bool noticesFollowed = true, int verifySeconds = 20) {
        UnattendedOptions options;
        options.id = kId;
        const std::string folder = programFolder.string() + "/";
        options.programFolder.assign(folder.begin(), folder.end());
        options.verifyTimeout = std::chrono::seconds(verifySeconds);
        SingleUpgrade::Settings settings{SingleUpgradeSettings(options, std::move(serial), {}), kWaitSeconds};
        settings.session.list = [this](DeviceId) { return listingFails ? std::nullopt : std::optional(present); };
        // The records stay in the test.
        settings.session.record = [this](const HistoryRecord& record) -> std::optional<std::string> {
            records.push_back(record);
            return std::nullopt;
        };
        settings.session.interruptedRun = [](const Headset&) { return std::optional<HistoryRecord>(); };
        run = std::make_unique<SingleUpgrade>(loop, std::move(settings),
                                              [this](const SingleUpgrade::Event& event) { events.push_back(event); });
        run->Start(library, nullptr, noticesFollowed);
    }

    // The run's events other than its session's, by kind; the session's verdicts.
    std::vector<const SingleUpgrade::Event*> Of(RunKind kind) const {
        std::vector<const SingleUpgrade::Event*> found;
        for (const auto& event : events)
            if (event.kind == kind) found.push_back(&event);
        return found;
    }
    int SessionVerdicts() const {
        int count = 0;
        for (const auto& event : events)
            count += event.kind == RunKind::Session && event.session.kind == SessionEvent::Kind::Verdict;
        return count;
    }

    FakeLibrary library;
    FakeLoop loop;
    std::vector<Headset> present = {};
    bool listingFails = false;
    std::vector<SingleUpgrade::Event> events;
    std::vector<HistoryRecord> records;
    std::unique_ptr<SingleUpgrade> run;
    std::filesystem::path programFolder;
    int finished = 0;
};

Headset Second() {
    Headset headset = Plugged();
    headset.serial = "B2";
    headset.port = "1-2";
    return headset;
}

// What the run ends with while it waits, and what it was told to end it.
struct WaitCase {
    const char* name;
    std::vector<Headset> present = {};
    std::string serial = {};  // the choice
    bool listingFails = false;
    bool noticesFollowed = true;
    std::vector<std::int32_t> connects{1};
    int signal = 0;     // sent once the wait has begun
    bool waits = true;  // the first scan does not end it: the wait is told
    OutcomeKind kind = OutcomeKind::CannotRun;
    Reason reason = Reason::NoneWithinWait;
    std::string detail = {};  // empty: the access problem of Denied()
    bool connectFailed = false;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const WaitCase kWaitCases[] = {
    {.name = "NoneWithinTheWait",
     .waits = true,
     .kind = OutcomeKind::NoHeadset,
     .reason = Reason::NoneWithinWait,
     .detail = "no headset 1a2b:3c4d connected within 5 s"},
    {.name = "NotTheChosenWithinTheWait",
     .present = {Plugged()},
     .serial = "Z9",
     .waits = true,
     .kind = OutcomeKind::NoHeadset,
     .reason = Reason::NoneWithinWait,
     .detail = "no headset 1a2b:3c4d with serial Z9 connected within 5 s"},
    {.name = "PresentButNotConnected",
     .present = {Plugged()},
     .connects = {0},
     .waits = true,
     .kind = OutcomeKind::NoHeadset,
     .reason = Reason::NotConnectedWithinWait,
     .detail = "the headset 1a2b:3c4d is present but did not connect within 5 s",
     .connectFailed = true},
    {.name = "NoAccess",
     .present = {Denied()},
     .waits = false,
     .kind = OutcomeKind::NoAccess,
     .reason = Reason::AccessDenied},
    {.name = "SeveralFit",
     .present = {Plugged(), Second()},
     .waits = false,
     .kind = OutcomeKind::SeveralFit,
     .reason = Reason::SeveralFit,
     .detail = "2 headsets 1a2b:3c4d are plugged in (A1 on no port, B2 on 1-2)"},
    {.name = "ListingFails",
     .listingFails = true,
     .waits = false,
     .kind = OutcomeKind::CannotRun,
     .reason = Reason::ListingFailed,
     .detail = "the list of HID devices cannot be read"},
    {.name = "NoticesNotFollowed",
     .present = {Plugged()},
     .noticesFollowed = false,
     .waits = false,
     .kind = OutcomeKind::CannotRun,
     .reason = Reason::NoticesUnfollowed,
     .detail = "the device notices cannot be followed"},
    {.name = "SignalWhileWaiting",
     .signal = SIGINT,
     .waits = true,
     .kind = OutcomeKind::Stopped,
     .reason = Reason::StoppedWaiting,
     .detail = "stopped by SIGINT while waiting for the headset"},
};

class WaitEnds : public SingleUpgradeRun, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitEnds, WithOneVerdictAndNothingSent) {
    const WaitCase& c = GetParam();
    present = c.present;
    listingFails = c.listingFails;
    library.iniDevResults = c.connects;
    ASSERT_NO_FATAL_FAILURE(Start(c.serial, c.noticesFollowed));
    if (c.signal) run->Stop(c.signal);
    loop.Advance(kWaitSeconds * 1000 + 10);
    loop.RunPosted();
    // Arrivals after the verdict change nothing.
    present = {Plugged()};
    run->Arrived();
    loop.Advance(kWaitSeconds * 1000);
    loop.RunPosted();

    const auto decided = Of(RunKind::Decided);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0]->verdict.kind, c.kind);
    EXPECT_EQ(decided[0]->reason, c.reason);
    EXPECT_EQ(decided[0]->verdict.detail, c.detail.empty() ? Denied().Reason() : c.detail);
    EXPECT_EQ(decided[0]->connectFailed, c.connectFailed);
    EXPECT_EQ(decided[0]->signal, c.signal);
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(SessionVerdicts(), 0);
    EXPECT_EQ(library.downFWCalls, 0);
    // The wait is told only when it began, once.
    ASSERT_EQ(Of(RunKind::Waiting).size(), c.waits ? 1u : 0u);
    if (c.waits) {
        EXPECT_EQ(Of(RunKind::Waiting)[0]->waitSeconds, kWaitSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(SingleUpgrade, WaitEnds, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The headsets present instead of the chosen one follow the wait's start.
TEST_F(SingleUpgradeRun, ThePresentOnesAreToldAfterTheWaitBegins) {
    present = {Plugged()};
    ASSERT_NO_FATAL_FAILURE(Start("Z9"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, RunKind::Waiting);
    EXPECT_EQ(events[0].lookedFor, "the headset 1a2b:3c4d with serial Z9");
    ASSERT_EQ(events[1].kind, RunKind::Session);
    EXPECT_EQ(events[1].session.kind, SessionEvent::Kind::Present);
    EXPECT_EQ(events[1].session.present.size(), 1u);
}

// Signals during the download are refused, told once, and its verdict is
// the session's; one during the restart check ends that wait.
TEST_F(SingleUpgradeRun, ASignalDuringTheDownloadIsRefusedAndOneInTheRestartCheckStops) {
    present = {Plugged()};
    ASSERT_NO_FATAL_FAILURE(Start());
    loop.RunPosted();
    ASSERT_TRUE(library.WaitForDownload());
    EXPECT_TRUE(Of(RunKind::Waiting).empty()) << "connected at the first scan";
    run->Stop(SIGTERM);
    run->Stop(SIGINT);
    ASSERT_EQ(Of(RunKind::StillRunning).size(), 1u);
    EXPECT_EQ(Of(RunKind::StillRunning)[0]->signal, SIGTERM);
    EXPECT_TRUE(Of(RunKind::Decided).empty());

    library.EndDownload(1);
    ASSERT_TRUE(loop.WaitForPosted());
    loop.RunPosted();
    ++finished;
    ASSERT_TRUE(run->RestartWatched());
    EXPECT_FALSE(run->Ended());
    run->Stop(SIGHUP);
    const auto decided = Of(RunKind::Decided);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0]->verdict.kind, OutcomeKind::Stopped);
    EXPECT_EQ(decided[0]->reason, Reason::StoppedRestarting);
    EXPECT_EQ(decided[0]->verdict.detail, "stopped by SIGHUP while waiting for the headset's restart");
    EXPECT_EQ(library.downFWCalls, 1);
}

// The session's verdict ends the run: a later signal decides nothing.
TEST_F(SingleUpgradeRun, TheSessionsVerdictEndsTheRun) {
    present = {Plugged()};
    ASSERT_NO_FATAL_FAILURE(Start({}, true, 0));
    loop.RunPosted();
    ASSERT_TRUE(library.WaitForDownload());
    library.EndDownload(1);
    ASSERT_TRUE(loop.WaitForPosted());
    loop.RunPosted();
    ++finished;
    EXPECT_EQ(SessionVerdicts(), 1);
    EXPECT_TRUE(run->Ended());
    run->Stop(SIGINT);
    loop.Advance(kWaitSeconds * 1000 + 10);
    EXPECT_TRUE(Of(RunKind::Decided).empty());
    EXPECT_TRUE(Of(RunKind::StillRunning).empty());
}

}  // namespace
