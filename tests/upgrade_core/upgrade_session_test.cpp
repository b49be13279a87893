// The upgrade session on a fake library, a fake loop with a clock of its own
// and scripted listings: when it scans and connects, how it waits for late
// nodes and rights and for another program's upgrade, what a running
// download holds back, and how a download's end is told.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ConsoleCapture.h"
#include "UpgradeSession.h"
#include "MurtelaHID_texts.h"
#include "session_fakes.h"

namespace {

using namespace session_fakes;
using Kind = SessionEvent::Kind;
using Start = UpgradeSession::Start;
using namespace std::chrono_literals;

constexpr int kIndex = 3;
// 100 data reports of 63 bytes each.
constexpr int kImageSize = 63 * 100;
// Long enough for a settle, the whole re-scan and several held retries.
constexpr int kLongWaitMs = 10'000;

// In the order of SessionEvent::Kind.
constexpr const char* kKindNames[] = {"HeadsetShown",  "Connected",     "ConnectHeld",    "AccessDenied",
                                      "ListingFailed", "Removed",       "UpgradeStarted", "Progress",
                                      "Finished",      "EndNow",        "RestartChecked", "Verdict",
                                      "ImageChecked",  "HistoryFailed", "SeveralFit"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::SeveralFit) + 1);

// Each case of a table prints as its name.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Session : public ::testing::Test {
protected:
    Session() {
        programFolder = std::filesystem::temp_directory_path() / ("upgrade_session_test." + std::to_string(::getpid()));
        std::filesystem::create_directories(programFolder);
    }
    ~Session() override {
        EndSession();
        std::filesystem::remove_all(programFolder);
    }
    // A download still running ends first, so that the session can go.
    void EndSession() {
        if (session_ && session_->UpgradeRunning()) FinishDownload(0);
        session_.reset();
    }

    UpgradeSession& S() {
        if (!session_) {
            UpgradeSession::Settings settings;
            settings.id = kId;
            const std::string folder = programFolder.string() + "/";
            settings.programFolder.assign(folder.begin(), folder.end());
            settings.list = [this](DeviceId id) {
                EXPECT_EQ(id, kId);
                scans.push_back(loop.Now());
                return std::optional(listings[std::min(scans.size(), listings.size()) - 1]);
            };
            settings.console = console;
            settings.serial = chosenSerial;
            settings.port = chosenPort;
            settings.connectAfterRestart = connectAfterRestart;
            settings.checkImageFirst = checkImageFirst;
            settings.startIndex = startIndex;
            settings.refuseSeveral = refuseSeveral;
            settings.waitWhileBusy = waitWhileBusy;
            settings.imagePolicy.keyFolders = {(programFolder / "keys").string()};
            session_ =
                std::make_unique<UpgradeSession>(library, loop, std::move(settings), [this](const SessionEvent& event) {
                    events.push_back(event);
                    if (sink) sink(event);
                });
        }
        return *session_;
    }

    // The kinds of the events told since the last call, in order.
    std::string Told() {
        std::string text;
        for (; seen_ < events.size(); ++seen_)
            text += (text.empty() ? "" : " ") + std::string(kKindNames[static_cast<int>(events[seen_].kind)]);
        return text;
    }
    int Count(Kind kind) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [kind](auto& e) { return e.kind == kind; }));
    }
    const SessionEvent& Last(Kind kind) const {
        static const SessionEvent none;
        const auto last = std::find_if(events.rbegin(), events.rend(), [kind](auto& e) { return e.kind == kind; });
        if (last != events.rend()) return *last;
        ADD_FAILURE() << "no " << kKindNames[static_cast<int>(kind)] << " told";
        return none;
    }

    // An arrival, settled and connected.
    void PlugIn() {
        S().Arrived();
        loop.Advance(kArrivalSettleMs);
        ASSERT_EQ(S().ConnectState(), 1);
        Told();
    }
    void WriteFirmware() {
        std::ofstream(programFolder / "Q7.bin", std::ios::binary) << std::string(kImageSize, '\x5a');
    }
    // A connected headset whose download runs.
    void StartDownload() {
        ASSERT_NO_FATAL_FAILURE(PlugIn());
        WriteFirmware();
        ASSERT_TRUE(S().StartUpgrade(kIndex).Started());
        Told();
    }
    // Lets the download end with result and runs what its worker posted.
    void FinishDownload(std::int32_t result) {
        library.EndDownload(result);
        ASSERT_TRUE(loop.WaitForPosted());
        loop.RunPosted();
    }

    FakeLibrary library;
    FakeLoop loop;
    std::vector<std::vector<Headset>> listings{{Plugged()}};  // by scan, the last repeated
    std::vector<EventLoop::Clock::time_point> scans;          // when each listing was asked for
    ConsoleCapture* console = nullptr;
    std::string chosenSerial, chosenPort;  // the face's choice of headset
    bool connectAfterRestart = true;
    bool checkImageFirst = false;            // the command's way: the image before Connect
    std::optional<std::int32_t> startIndex;  // the command's way: the download starts once connected
    bool refuseSeveral = false;              // the command's way: several that fit are refused
    bool waitWhileBusy = true;               // false, the command's way: a lock still busy is the verdict
    std::vector<SessionEvent> events;
    std::function<void(const SessionEvent&)> sink;  // the face's own look at each event
    std::filesystem::path programFolder;

private:
    std::unique_ptr<UpgradeSession> session_;
    std::size_t seen_ = 0;
};

// --- Arrivals and removals ---------------------------------------------------

struct Step {
    enum { Arrive, Remove, Wait } what;
    int ms = 0;
};
Step Arrive() { return {Step::Arrive}; }
Step Remove() { return {Step::Remove}; }
Step Wait(int ms) { return {Step::Wait, ms}; }

struct ArrivalCase {
    const char* name;
    std::vector<Step> steps;
    const char* told;
    std::size_t scans;
    std::int32_t connectState;
};

class Arrival : public Session, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrival, ScansOnceSettledAndEndsWithTheRemoval) {
    const ArrivalCase& c = GetParam();
    for (const Step& step : c.steps) {
        if (step.what == Step::Arrive) S().Arrived();
        if (step.what == Step::Remove) S().Removed();
        if (step.what == Step::Wait) loop.Advance(step.ms);
    }
    EXPECT_EQ(Told(), c.told);
    EXPECT_EQ(scans.size(), c.scans);
    EXPECT_EQ(library.iniDevCalls, Count(Kind::Connected));
    EXPECT_EQ(S().ConnectState(), c.connectState);
    EXPECT_EQ(S().Shown().has_value(), c.connectState == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Arrival,
    ::testing::Values(ArrivalCase{"nothing before the settle", {Arrive(), Wait(kArrivalSettleMs - 1)}, "", 0, -1},
                      ArrivalCase{"connects once settled",
                                  {Arrive(), Wait(kArrivalSettleMs), Wait(kLongWaitMs)},
                                  "HeadsetShown Connected",
                                  1,
                                  1},
                      ArrivalCase{"the settle counts from the last arrival",
                                  {Arrive(), Wait(300), Arrive(), Wait(300), Arrive(), Wait(kArrivalSettleMs - 1)},
                                  "",
                                  0,
                                  -1},
                      ArrivalCase{"several arrivals make one scan",
                                  {Arrive(), Wait(300), Arrive(), Wait(300), Arrive(), Wait(kLongWaitMs)},
                                  "HeadsetShown Connected",
                                  1,
                                  1},
                      ArrivalCase{"a removal during the settle cancels the scan",
                                  {Arrive(), Wait(300), Remove(), Wait(kLongWaitMs)},
                                  "Removed",
                                  0,
                                  -1},
                      ArrivalCase{"a removal ends the connection",
                                  {Arrive(), Wait(kArrivalSettleMs), Remove()},
                                  "HeadsetShown Connected Removed",
                                  1,
                                  -1}));

TEST_F(Session, ConnectedTellsTheLibrarysAnswerAndTheHeadset) {
    library.SetStatus("Connect success\n");
    ASSERT_NO_FATAL_FAILURE(PlugIn());
    const SessionEvent& connected = Last(Kind::Connected);
    EXPECT_EQ(connected.connectResult, 1);
    EXPECT_EQ(connected.reportIdCount, 2);
    EXPECT_EQ(connected.reportIds[1], 0x4c);
    EXPECT_EQ(connected.libraryMessage, "Connect success\n");
    EXPECT_EQ(connected.headset.serial, "A1");
    EXPECT_EQ(Last(Kind::HeadsetShown).headset.nodes, Plugged().nodes);
}

// --- Nodes and rights that come late ----------------------------------------

struct LateCase {
    const char* name;
    std::vector<std::vector<Headset>> listings;  // by scan
    std::vector<std::int32_t> iniDevResults;
    const char* told;
    std::size_t scans;
};

class Late : public Session, public ::testing::WithParamInterface<LateCase> {};

TEST_P(Late, TheReScanConnectsOnceOrTellsWhatItCouldNotOpen) {
    listings = GetParam().listings;
    library.iniDevResults = GetParam().iniDevResults;
    S().Arrived();
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(Told(), GetParam().told);
    EXPECT_EQ(scans.size(), GetParam().scans);
    EXPECT_EQ(library.iniDevCalls, Count(Kind::Connected));
    EXPECT_TRUE(!S().Shown() || S().Shown()->Accessible());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, Late,
    ::testing::Values(
        // The settle's scan, then three ticks.
        LateCase{"nodes that come at the third tick", {{}, {}, {}, {Plugged()}}, {1}, "HeadsetShown Connected", 4},
        LateCase{"rights that come late", {{Denied()}, {Denied()}, {Plugged()}}, {1}, "HeadsetShown Connected", 3},
        LateCase{"rights that never come", {{Denied()}}, {1}, "AccessDenied", 1 + kRescanTicks},
        LateCase{"a denied headset beside one that opens", {{Denied(), Plugged()}}, {1}, "HeadsetShown Connected", 1},
        LateCase{"a session start that fails once",
                 {{Plugged()}},
                 {0, 1},
                 "HeadsetShown Connected HeadsetShown Connected",
                 2}));

TEST_F(Session, MissingRightsAreToldAfterTheLastTickOncePerPlugIn) {
    listings = {{Denied()}};
    S().Arrived();
    loop.Advance(kArrivalSettleMs + kRescanTicks * kRescanPeriodMs - 1);
    EXPECT_EQ(Told(), "");
    loop.Advance(1);
    EXPECT_EQ(Told(), "AccessDenied");
    EXPECT_TRUE(Last(Kind::AccessDenied).firstThisPlugIn);
    ASSERT_EQ(Last(Kind::AccessDenied).denied.size(), 1u);
    EXPECT_EQ(Last(Kind::AccessDenied).denied[0].node, Denied().nodes[0]);
    EXPECT_EQ(Last(Kind::AccessDenied).denied[0].error, EACCES);

    // Another scan of the same plug-in: told again, no longer the first.
    S().Scan();
    EXPECT_EQ(Told(), "AccessDenied");
    EXPECT_FALSE(Last(Kind::AccessDenied).firstThisPlugIn);

    // The next plug-in is a first again.
    S().Removed();
    S().Arrived();
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(Told(), "Removed AccessDenied");
    EXPECT_TRUE(Last(Kind::AccessDenied).firstThisPlugIn);
}

// --- A Connect held by another program's upgrade ----------------------------

struct HeldCase {
    const char* name;
    int freedAtMs;      // from the arrival
    int connectedAtMs;  // the next held retry
};

class Held : public Session, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(Held, ConnectWaitsForTheLockAndStartsOneSession) {
    UpgradeLock other = UpgradeLock::TryTake({Plugged()});
    ASSERT_EQ(other.state(), UpgradeLock::State::Held);
    S().Arrived();
    loop.Advance(GetParam().freedAtMs);
    EXPECT_TRUE(S().ConnectHeld());
    EXPECT_EQ(Count(Kind::ConnectHeld), 1);
    EXPECT_EQ(library.iniDevCalls, 0);

    other.Release();
    loop.Advance(GetParam().connectedAtMs - GetParam().freedAtMs - 1);
    EXPECT_EQ(Count(Kind::Connected), 0);
    loop.Advance(1);
    EXPECT_EQ(Count(Kind::Connected), 1);
    EXPECT_EQ(S().ConnectState(), 1);
    EXPECT_FALSE(S().ConnectHeld());

    loop.Advance(kLongWaitMs);
    EXPECT_EQ(library.iniDevCalls, 1);
    EXPECT_EQ(Count(Kind::ConnectHeld), 1);
}

// Retries at 1000, 1500, ... ms: the settle's Connect held at 500.
INSTANTIATE_TEST_SUITE_P(Release, Held,
                         ::testing::Values(HeldCase{"freed during the re-scan", 800, 1000},
                                           HeldCase{"freed after the re-scan", 3200, 3500}));

// The command does not wait for another's upgrade, but another program's
// session start holds the lock for a moment: a lock freed within the grace
// is connected through; one still held after it is the verdict lock-busy,
// with nothing written.
TEST_F(Session, ACommandPassesAMomentaryLockAndRefusesOneStillHeld) {
    waitWhileBusy = false;
    {
        UpgradeLock other = UpgradeLock::TryTake({Plugged()});
        ASSERT_EQ(other.state(), UpgradeLock::State::Held);
        S().Arrived();
        loop.Advance(kArrivalSettleMs + kHeldConnectPeriodMs);
        EXPECT_TRUE(S().ConnectHeld());
        EXPECT_EQ(Count(Kind::Verdict), 0) << "not yet another's upgrade";
    }
    loop.Advance(kHeldConnectPeriodMs);
    EXPECT_EQ(S().ConnectState(), 1);
    EXPECT_EQ(Count(Kind::Verdict), 0);
    EndSession();

    UpgradeLock other = UpgradeLock::TryTake({Plugged()});
    ASSERT_EQ(other.state(), UpgradeLock::State::Held);
    const int iniDevCalls = library.iniDevCalls;
    S().Arrived();
    loop.Advance(kArrivalSettleMs + kBusyGraceMs - 1);
    EXPECT_EQ(Count(Kind::Verdict), 0);
    loop.Advance(kHeldConnectPeriodMs);
    ASSERT_EQ(Count(Kind::Verdict), 1);
    EXPECT_EQ(Last(Kind::Verdict).outcome.kind, OutcomeKind::LockBusy);
    EXPECT_EQ(library.iniDevCalls, iniDevCalls);
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(library.iniDevCalls, iniDevCalls) << "nothing more is tried";
}

TEST_F(Session, ARemovalEndsAHeldConnect) {
    UpgradeLock other = UpgradeLock::TryTake({Plugged()});
    ASSERT_EQ(other.state(), UpgradeLock::State::Held);
    S().Arrived();
    loop.Advance(kArrivalSettleMs);
    ASSERT_TRUE(S().ConnectHeld());
    S().Removed();
    EXPECT_FALSE(S().ConnectHeld());
    other.Release();
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(library.iniDevCalls, 0);
    EXPECT_EQ(Count(Kind::Connected), 0);
}

// The session is in one phase at a time, and each phase holds at most the
// one timer it owns: nothing of a phase left fires later.
TEST_F(Session, EachPhaseOwnsItsOneTimer) {
    using Phase = UpgradeSession::Phase;
    library.iniDevResults = {0, 1};  // the first Connect fails, the re-scan's succeeds
    WriteFirmware();
    const auto at = [&](Phase phase, std::size_t timers) {
        EXPECT_EQ(S().CurrentPhase(), phase);
        EXPECT_EQ(loop.Pending(), timers);
    };
    at(Phase::Idle, 0);
    S().Arrived();
    at(Phase::Settling, 1);
    loop.Advance(kArrivalSettleMs);
    at(Phase::Scanning, 1);
    loop.Advance(kRescanPeriodMs);
    at(Phase::Connected, 0);
    ASSERT_TRUE(S().StartUpgrade(kIndex).Started());
    at(Phase::Downloading, 1);
    S().Arrived();  // held, not settling beside the download
    at(Phase::Downloading, 1);
    EXPECT_TRUE(S().ArrivalHeld());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(0));  // failed: no restart to watch
    at(Phase::Settling, 1);
    S().Removed();
    at(Phase::Idle, 0);
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(library.iniDevCalls, 2) << "nothing of the phases left ran";
}

// --- Starting an upgrade ------------------------------------------------------

struct StartCase {
    const char* name;
    bool connected;
    bool image;
    bool lockTaken;
    std::optional<OutcomeKind> refusal;  // nullopt: it starts
    bool emptyImage = false;             // the image is there, without a byte
};

class StartUpgrade : public Session, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpgrade, StartsOnlyWithAConnectionAnImageAndTheLock) {
    const StartCase& c = GetParam();
    if (c.connected) {
        ASSERT_NO_FATAL_FAILURE(PlugIn());
    }
    if (c.image) WriteFirmware();
    if (c.emptyImage) std::ofstream(programFolder / "Q7.bin", std::ios::trunc);
    UpgradeLock other;
    if (c.lockTaken) other = UpgradeLock::TryTake({Plugged()});

    const Start start = S().StartUpgrade(kIndex);
    const bool started = !c.refusal;
    ASSERT_EQ(start.Started(), started);
    if (!started) {
        EXPECT_EQ(start.refusal->kind, *c.refusal) << OutcomeName(start.refusal->kind);
    }
    EXPECT_EQ(S().UpgradeRunning(), started);
    // A connected headset's image is checked (and told) before anything
    // else; a refusal is that upgrade's verdict.
    EXPECT_EQ(Told(), !c.connected ? "Verdict" : started ? "ImageChecked UpgradeStarted" : "ImageChecked Verdict");
    EXPECT_EQ(S().FirmwareProblem(),
              c.emptyImage ? (programFolder / "Q7.bin").wstring() + L" is empty" : std::wstring());
    if (started) {
        ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    }
    EXPECT_EQ(library.downFWCalls, started ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, StartUpgrade,
    ::testing::Values(StartCase{"before any connect", false, true, false, OutcomeKind::NotConnected},
                      StartCase{"without the product's image", true, false, false, OutcomeKind::FirmwareMissing},
                      StartCase{"with an empty image", true, true, false, OutcomeKind::FirmwareUnusable, true},
                      StartCase{"while another program upgrades", true, true, true, OutcomeKind::LockBusy},
                      StartCase{"connected with an image", true, true, false, std::nullopt}));

// The image is opened once, when it is checked: a file put in its place
// afterwards (a new release copied in, a half-written file) is not what the
// library reads. Checked before Connect, an image that is not sent leaves
// the headset without even a session start.
TEST_F(Session, TheImageSentIsTheImageCheckedWhateverTakesItsNameAfterwards) {
    checkImageFirst = true;
    WriteFirmware();
    S().Arrived();
    loop.Advance(kArrivalSettleMs);
    ASSERT_EQ(Told(), "HeadsetShown ImageChecked Connected");
    EXPECT_TRUE(Last(Kind::ImageChecked).image.Sendable());
    const std::filesystem::path image = programFolder / "Q7.bin";
    std::ofstream(programFolder / "next.bin", std::ios::binary) << std::string(kImageSize / 2, '\x33');
    std::filesystem::rename(programFolder / "next.bin", image);

    ASSERT_TRUE(S().StartUpgrade(kIndex).Started());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(library.downloadBytes, std::string(kImageSize, '\x5a'));
    EXPECT_EQ(Last(Kind::Finished).outcome.kind, OutcomeKind::Successful);
    Told();

    // With a trusted key and no signature, the next headset's image is refused
    // before Connect: nothing is written to it.
    EndSession();
    std::filesystem::create_directories(programFolder / "keys");
    std::ofstream(programFolder / "keys" / "maker.pub") << "untrusted comment: minisign public key 0123456789ABCDEF\n"
                                                           "RWTv7Q6F2zR9Xg0yHYJ2dfR0mBdhvKcwNfz8nRkbUNfJL/QFbbEXGlHk\n";
    const int iniDevCalls = library.iniDevCalls;
    S().Arrived();
    loop.Advance(kArrivalSettleMs);
    EXPECT_EQ(Told(), "HeadsetShown ImageChecked Verdict");
    EXPECT_EQ(Last(Kind::ImageChecked).image.decision, ImageFacts::Decision::Refused);
    EXPECT_EQ(Last(Kind::Verdict).outcome.kind, OutcomeKind::ImageRefused);
    EXPECT_EQ(library.iniDevCalls, iniDevCalls);
    EXPECT_EQ(S().ConnectState(), -1);
}

// Written into after its check, in place or at its end, the image's file
// is not what the library reads: it gets the sealed copy that was checked.
TEST_F(Session, TheImageSentIsTheCopyCheckedWhateverIsWrittenIntoTheFile) {
    checkImageFirst = true;
    WriteFirmware();
    S().Arrived();
    loop.Advance(kArrivalSettleMs);
    ASSERT_TRUE(Last(Kind::ImageChecked).image.Sendable());
    const std::string checked = Last(Kind::ImageChecked).image.sha256;
    {
        std::fstream file(programFolder / "Q7.bin", std::ios::binary | std::ios::in | std::ios::out);
        file << std::string(kImageSize / 2, '\x33');  // the same inode, other bytes
    }
    std::ofstream(programFolder / "Q7.bin", std::ios::binary | std::ios::app) << std::string(65536, '\x44');

    ASSERT_TRUE(S().StartUpgrade(kIndex).Started());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(library.downloadBytes, std::string(kImageSize, '\x5a'));
    EXPECT_EQ(library.downloadPath.rfind("/memfd:", 0), 0u) << library.downloadPath;
    EXPECT_EQ(checked.size(), 64u);
}

// The command's and the station's way: the session starts the download
// itself once the headset is connected, from the loop, once; a start it
// cannot make is the verdict; a request to end before it drops it.
struct StartOnceCase {
    const char* name;
    bool image;
    bool endFirst;  // a request to end comes before the loop runs the start
    const char* told;
};

class StartOnceConnected : public Session, public ::testing::WithParamInterface<StartOnceCase> {};

TEST_P(StartOnceConnected, StartsOnceOrTellsWhy) {
    const StartOnceCase& c = GetParam();
    startIndex = kIndex;
    if (c.image) WriteFirmware();
    S().Arrived();
    loop.Advance(kArrivalSettleMs);
    EXPECT_EQ(Told(), "HeadsetShown Connected");
    EXPECT_EQ(library.downFWCalls, 0) << "not from within Connect";
    if (c.endFirst) {
        EXPECT_TRUE(S().RequestEnd());
    }
    loop.RunPosted();
    EXPECT_EQ(Told(), c.told);
    const bool started = std::string(c.told).find("UpgradeStarted") != std::string::npos;
    EXPECT_EQ(S().UpgradeRunning(), started);
    if (!started) return;
    S().Connect();  // connected again: no second start
    loop.RunPosted();
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(library.downFWCalls, 1);
    EXPECT_EQ(library.downloadIndex, kIndex);
}

INSTANTIATE_TEST_SUITE_P(Session, StartOnceConnected,
                         ::testing::Values(StartOnceCase{"WithItsImage", true, false, "ImageChecked UpgradeStarted"},
                                           StartOnceCase{"WithoutAnImage", false, false, "ImageChecked Verdict"},
                                           StartOnceCase{"EndedFirst", true, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Arrivals 100 ms apart while the download runs; the download ends some
// time after the last.
struct HeldArrivalCase {
    const char* name;
    int endAfterLastArrivalMs;
    int scanAfterEndMs;
};

class HeldArrival : public Session, public ::testing::WithParamInterface<HeldArrivalCase> {};

TEST_P(HeldArrival, IsScannedOnceWhenTheDownloadHasEndedAndTheLastArrivalSettled) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    S().Arrived();
    loop.Advance(100);
    S().Arrived();
    loop.Advance(GetParam().endAfterLastArrivalMs);
    S().Connect();
    EXPECT_TRUE(S().ArrivalHeld());
    EXPECT_EQ(scans.size(), 1u);
    EXPECT_EQ(library.iniDevCalls, 1);
    const Start again = S().StartUpgrade(kIndex);
    ASSERT_FALSE(again.Started());
    EXPECT_EQ(again.refusal->kind, OutcomeKind::NotStarted);

    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(library.downFWCalls, 1);
    EXPECT_EQ(library.downloadBytes, std::string(kImageSize, '\x5a')) << "the image, as its sealed copy";
    EXPECT_EQ(library.downloadIndex, kIndex);
    const EventLoop::Clock::time_point end = loop.Now();
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(Told(), "Finished HeadsetShown Connected");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(scans[1] - end).count(), GetParam().scanAfterEndMs);
    EXPECT_FALSE(S().ArrivalHeld());
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldArrival,
                         ::testing::Values(HeldArrivalCase{"long after the last arrival", kLongWaitMs, 0},
                                           HeldArrivalCase{"200 ms after the last arrival", 200,
                                                           kArrivalSettleMs - 200}));

// The headset restarts at the end of its upgrade and comes back before
// the download has returned, with its nodes' rights late.
TEST_F(Session, AHeldArrivalReScansForLateRights) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    S().Removed();
    S().Arrived();
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    listings = {{Denied()}, {Plugged()}};
    scans.clear();
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(Told(), "Removed Finished RestartChecked Verdict HeadsetShown Connected");
    EXPECT_EQ(library.iniDevCalls, 2);
}

// The command's way with several headsets: none is taken unless the
// choice leaves one, and the ones that fit are told.
TEST_F(Session, SeveralHeadsetsThatFitAreRefusedWhenAsked) {
    refuseSeveral = true;
    Headset second = Plugged();
    second.serial = "B2";
    second.port = "1-3";
    listings = {{Plugged(), second}};
    S().Scan();
    EXPECT_EQ(Told(), "SeveralFit");
    EXPECT_EQ(Last(Kind::SeveralFit).fitting.size(), 2u);
    EXPECT_EQ(library.iniDevCalls, 0);
    loop.Advance(kLongWaitMs);
    EXPECT_EQ(Told(), "") << "no re-scan takes one";

    EndSession();
    chosenSerial = "B2";
    S().Scan();
    EXPECT_EQ(Told(), "HeadsetShown Connected");
    EXPECT_EQ(Last(Kind::Connected).headset.serial, "B2");
}

// Once the program is to end, nothing is connected any more.
TEST_F(Session, ARequestToEndWhileIdleEndsAtOnceAndNothingConnectsAfter) {
    EXPECT_TRUE(S().RequestEnd());
    S().Arrived();
    loop.Advance(kLongWaitMs);
    S().Scan();
    EXPECT_EQ(Told(), "");
    EXPECT_EQ(library.iniDevCalls, 0);
}

TEST_F(Session, ARequestToEndWaitsForTheDownloadsEnd) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    EXPECT_FALSE(S().RequestEnd());
    EXPECT_TRUE(S().EndRequested());
    EXPECT_EQ(Told(), "");
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(Told(), "Finished Verdict EndNow") << "no restart is watched for a program that ends";
    EXPECT_EQ(Last(Kind::Verdict).outcome.kind, OutcomeKind::Successful);
}

TEST_F(Session, ProgressIsToldOnlyWhenTheNumberGrows) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    for (const char* text : {"12.50\n", "57.00\n", "57.00\n", "30.00\n", "Update fail\n"}) {
        library.SetStatus(text);
        loop.Advance(kProgressPollMs);
    }
    std::vector<int> percents;
    for (const SessionEvent& event : events)
        if (event.kind == Kind::Progress) percents.push_back(event.percent);
    EXPECT_EQ(percents, (std::vector<int>{12, 57}));
}

// A worker that waited for the loop thread (to run its result, say) would
// never end here: nothing runs the loop until the worker is seen to end.
TEST_F(Session, TheWorkerEndsWithoutTheLoopRunning) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    library.EndDownload(1);
    if (!library.WaitForWorkerEnd()) {
        // Its join would hang as well: end the test program here.
        std::fprintf(stderr, "the download's worker did not end while the loop stood still\n");
        std::_Exit(1);
    }
    EXPECT_TRUE(S().UpgradeRunning());
    EXPECT_EQ(Told(), "");
    loop.RunPosted();
    EXPECT_EQ(Told(), "Finished");
    EXPECT_FALSE(S().UpgradeRunning());
}

// --- How a download ended -----------------------------------------------------

// One download's end: the library's result and its texts, the highest
// progress, whether the headset went away meanwhile.
struct DownloadCase {
    const char* name;
    std::int32_t result;
    const char* channel;  // the status channel at the end
    const char* console;  // printed during the download
    int percent;          // -1: none seen
    bool removed;
    OutcomeKind kind;
    const char* cause;         // OutcomeCause
    const char* earlier = "";  // printed before the download started
    int written = -1;          // the reports written, when the console tells more than the percent
};

const DownloadCase kDownloads[] = {
    {"successful", 1, "Update finish success\n", GBK_UPDATE_INIT_SUCCESS GBK_SUCCESS_EVENT "\n", 100, false,
     OutcomeKind::Successful, "the headset reported a successful upgrade"},
    {"refused", 0, "Enter update mode failed\n", GBK_UPDATE_INIT_SUCCESS GBK_UPDATE_INIT_FAILED "\n", -1, false,
     OutcomeKind::Refused, "the headset refused update mode"},
    {"no answer", 0, "Enter update mode failed\n", GBK_UPDATE_INIT_SUCCESS, -1, false, OutcomeKind::NoAnswer,
     "no answer from the headset to the update request"},
    {"no answer after an earlier refusal", 0, "Enter update mode failed\n", GBK_UPDATE_INIT_SUCCESS, -1, false,
     OutcomeKind::NoAnswer, "no answer from the headset to the update request", GBK_UPDATE_INIT_FAILED "\n"},
    {"unplugged: removed at half", 0, "Update fail\n", GBK_UPDATE_INIT_SUCCESS "Enter update mode\n", 50, true,
     OutcomeKind::Unplugged, "the headset was unplugged after 50 of 100 reports were written"},
    // The library's last progress line, printed after the 47th report, and
    // the poll that saw 40 %: the reports written are the library's count.
    {"unplugged: counted from the library's last progress", 0, "Update fail\n",
     GBK_UPDATE_INIT_SUCCESS "Enter update mode\nsize:6300\n46.00\n\n47.00\n\n", 40, true, OutcomeKind::Unplugged,
     "the headset was unplugged after 47 of 100 reports were written", "", 47},
    {"unplugged: not online", -1, GBK_DEVICE_NOT_ONLINE, "", -1, false, OutcomeKind::Unplugged,
     "the headset was unplugged after 0 of 100 reports were written"},
    {"unplugged: the answer cannot be read", 0, "Enter update mode failed\n",
     GBK_UPDATE_INIT_SUCCESS "Unable to read(): No such device\n", -1, false, OutcomeKind::Unplugged,
     "the headset was unplugged after 0 of 100 reports were written"},
    {"flow stall", 0, "Update fail\n", GBK_FLOW_PAUSED GBK_FLOW_RESUME_FAILED GBK_RESULT_TIMEOUT, 30, false,
     OutcomeKind::FlowStall, "the headset stopped the download (flow control) and did not resume within 5 s"},
    {"write failures", 0, "Update fail\n", "Unable to write()/2: Broken pipe\n" GBK_RESULT_TIMEOUT, 40, false,
     OutcomeKind::WriteFailures, "data reports could not be written"},
    {"a write failure after the last report", 0, "Update fail\n",
     "Unable to write()/2: Broken pipe\n" GBK_RESULT_TIMEOUT, 100, false, OutcomeKind::NoResult,
     "no result from the headset within 5 s"},
    {"no result", 0, "Update fail\n", GBK_RESULT_TIMEOUT, 100, false, OutcomeKind::NoResult,
     "no result from the headset within 5 s"},
    {"failure reported", 0, "Update fail\n", GBK_FAILURE_EVENT "\n", 100, false, OutcomeKind::FailureReported,
     "the headset reported a failed upgrade"},
    {"image unusable", 0, "Update fail\n", "Enter update mode\nopen file failed\n" GBK_RESULT_TIMEOUT, -1, false,
     OutcomeKind::FirmwareUnusable, "the firmware image cannot be sent: the library could not read the image"},
};

// What every case's outcome says beside its kind: the channel's text
// without its line feed, and of the 100 reports the share that the
// progress reached.
void ExpectOutcome(const Outcome& outcome, const DownloadCase& c) {
    EXPECT_EQ(OutcomeName(outcome.kind), std::string(OutcomeName(c.kind)));
    EXPECT_EQ(outcome.libraryMessage + "\n", c.channel);
    EXPECT_EQ(outcome.reportsTotal, 100);
    EXPECT_EQ(outcome.reportsSent, c.written >= 0 ? c.written : std::max(c.percent, 0));
    EXPECT_EQ(outcome.detail.empty(), c.kind != OutcomeKind::FirmwareUnusable);
    EXPECT_EQ(OutcomeCause(outcome), c.cause);
}

class Classify : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(Classify, TellsTheCauseFromTheFacts) {
    const DownloadCase& c = GetParam();
    DownloadFacts facts;
    facts.result = c.result;
    facts.channelText = c.channel;
    facts.console = c.console;
    facts.lastPercent = c.percent;
    facts.removedDuring = c.removed;
    facts.imageSize = kImageSize;
    ExpectOutcome(ClassifyDownload(facts), c);
}

INSTANTIATE_TEST_SUITE_P(Ends, Classify, ::testing::ValuesIn(kDownloads));

// The outcomes that no download classifies, with and without their detail;
// every kind has its own advice.
TEST(OutcomeText, EveryKindHasItsCauseAndItsOwnAdvice) {
    const struct {
        OutcomeKind kind;
        const char* detail;
        const char* cause;
    } cases[] = {
        {OutcomeKind::FirmwareMissing, "", "no firmware image for the headset"},
        {OutcomeKind::LockBusy, "", "another program is upgrading the headset"},
        {OutcomeKind::LockUnavailable, "/dev/hidraw3 is not a character device",
         "the headset's upgrade lock cannot be taken: /dev/hidraw3 is not a character device"},
        {OutcomeKind::CannotRun, "no library", "the upgrade cannot run: no library"},
        {OutcomeKind::Unplugged, "", "the headset was unplugged"},  // no image size known
    };
    for (const auto& c : cases) {
        Outcome outcome;
        outcome.kind = c.kind;
        outcome.detail = c.detail;
        EXPECT_EQ(OutcomeCause(outcome), c.cause);
    }
    // A restart's verdict says that the image went out, and what the restart showed.
    Outcome downloaded;
    downloaded.kind = OutcomeKind::Successful;
    RestartCheck notBack;
    notBack.kind = RestartCheck::Kind::NotBack;
    notBack.timeoutSeconds = 30;
    const Outcome verdict = VerdictAfterRestart(downloaded, notBack);
    EXPECT_EQ(verdict.kind, OutcomeKind::NotBack);
    EXPECT_FALSE(verdict.Succeeded());
    EXPECT_EQ(OutcomeName(verdict.kind), std::string("not-back"));
    EXPECT_EQ(OutcomeCause(verdict), "the upgrade was sent, but the headset did not come back within 30 s");
    std::vector<std::string> advice;
    for (OutcomeKind kind :
         {OutcomeKind::Successful, OutcomeKind::Refused, OutcomeKind::NoAnswer, OutcomeKind::Unplugged,
          OutcomeKind::WriteFailures, OutcomeKind::NoResult, OutcomeKind::FirmwareMissing,
          OutcomeKind::FirmwareUnusable, OutcomeKind::LockBusy, OutcomeKind::LockUnavailable, OutcomeKind::CannotRun,
          OutcomeKind::NotBack, OutcomeKind::VersionUnexpected}) {
        Outcome outcome;
        outcome.kind = kind;
        advice.push_back(OutcomeAdvice(outcome));
        EXPECT_FALSE(advice.back().empty()) << OutcomeName(kind);
    }
    std::sort(advice.begin(), advice.end());
    EXPECT_EQ(std::adjacent_find(advice.begin(), advice.end()), advice.end()) << "one advice for two kinds";
}

// The same ends through the session: it gathers the facts itself, the
// console text through a capture of standard output.
class Download : public Session, public ::testing::WithParamInterface<DownloadCase> {
protected:
    void SetUp() override {
        capture_ = ConsoleCapture::Start(::dup(STDOUT_FILENO));
        ASSERT_NE(capture_, nullptr);
        console = capture_.get();
    }
    ~Download() override { EndSession(); }
    std::unique_ptr<ConsoleCapture> capture_;
};

TEST_P(Download, EndsWithTheOutcomeOfWhatItSaw) {
    const DownloadCase& c = GetParam();
    std::fputs(c.earlier, stdout);
    library.console = c.console;
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    if (c.percent >= 0) {
        library.SetStatus(std::to_string(c.percent) + ".00\n");
        loop.Advance(kProgressPollMs);
    }
    if (c.removed) S().Removed();
    library.SetStatus(c.channel);
    ASSERT_NO_FATAL_FAILURE(FinishDownload(c.result));
    ASSERT_EQ(Count(Kind::Finished), 1);
    ExpectOutcome(Last(Kind::Finished).outcome, c);
}

INSTANTIATE_TEST_SUITE_P(Ends, Download, ::testing::ValuesIn(kDownloads));

// Several headsets plugged in: the scan shows the first that fits the
// face's choice, and Connect selects that one by its port before the
// session start, so that the library takes it and no other.
struct ChoiceCase {
    const char* name;
    std::string serial, port;  // the face's choice
    std::string shown;         // serial of the headset shown, empty: none
    std::vector<std::string> selections;
};

class Choice : public Session, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, ConnectSelectsTheShownHeadsetByPort) {
    const ChoiceCase& c = GetParam();
    Headset first = Plugged(), second = Plugged();
    first.port = "1-1";
    second.serial = "B2";
    second.port = "1-2";
    listings = {{first, second}};
    chosenSerial = c.serial;
    chosenPort = c.port;
    S().Scan();
    EXPECT_EQ(S().Shown() ? S().Shown()->serial : std::string(), c.shown);
    EXPECT_EQ(library.selections, c.selections);
    EXPECT_EQ(library.iniDevCalls, c.shown.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Session, Choice,
                         ::testing::Values(ChoiceCase{"NoChoiceTheFirst", "", "", "A1", {"@1-1"}},
                                           ChoiceCase{"BySerial", "B2", "", "B2", {"@1-2"}},
                                           ChoiceCase{"ByPort", "", "1-2", "B2", {"@1-2"}},
                                           ChoiceCase{"NotPluggedIn", "Z9", "", "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, ASelectionTheLibraryRefusesStartsNoSession) {
    library.selectResult = -2;
    S().Scan();
    EXPECT_EQ(library.iniDevCalls, 0);
    EXPECT_NE(S().ConnectState(), 1);
    EXPECT_EQ(Last(Kind::Connected).connectResult, S().ConnectState());
}

// --- The restart after a success ---------------------------------------------

// An upgrade has not ended until its restart is checked: a start meanwhile
// is refused without a verdict of its own, writes nothing, and leaves the
// watch to tell the first upgrade's verdict.
TEST_F(Session, NoStartUntilTheRestartCheckHasItsVerdict) {
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    ASSERT_TRUE(S().RestartWatched());
    EXPECT_TRUE(S().AwaitingVerdict());
    EXPECT_EQ(Told(), "Finished");
    const Start again = S().StartUpgrade(kIndex);
    ASSERT_FALSE(again.Started());
    EXPECT_EQ(again.refusal->kind, OutcomeKind::NotStarted);
    EXPECT_EQ(again.refusal->detail, "the last upgrade's restart is being checked");
    EXPECT_EQ(Told(), "") << "no verdict, no image check";
    EXPECT_EQ(library.downFWCalls, 1);
    EXPECT_TRUE(S().RestartWatched());
    loop.Advance(30'000);
    EXPECT_EQ(Told(), "RestartChecked Verdict");
    EXPECT_FALSE(S().AwaitingVerdict());
    EXPECT_TRUE(S().StartUpgrade(kIndex).Started()) << "the verdict ends the upgrade";
}

// The headset upgraded from V_100: what it does after its success, and
// what the session tells of it: the restart as seen, then the verdict. The
// upgrade lock and the running state end with the download; the return is
// connected as any arrival. A headset pulled out again at once is judged by
// what its arrival showed.
struct RestartCase {
    const char* name;
    bool removal;  // a removal notice comes
    bool leaves;   // the upgraded headset is gone from the listing after it
    bool returns;
    std::uint16_t backVersion;
    int waitMs;  // after the download's end
    const char* told;
    RestartCheck::Kind kind;
    std::uint16_t after;
    OutcomeKind verdict;
    bool connectAfterRestart = true;  // the window's way; the command ends with RestartChecked
    bool pulledAtOnce = false;        // pulled out again before its arrival's scan
    bool goneLater = false;           // gone from the listing after its removal, with no notice of it
};

class Restart : public Session, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, IsWatchedUntilTheSameHeadsetIsBack) {
    const RestartCase& c = GetParam();
    connectAfterRestart = c.connectAfterRestart;
    Headset before = Plugged();
    before.version = 0x0100;
    before.port = "1-2";
    listings = {{before}};
    ASSERT_NO_FATAL_FAILURE(StartDownload());
    bool watchedWhenFinished = false;
    sink = [this, &watchedWhenFinished](const SessionEvent& event) {
        if (event.kind == Kind::Finished) watchedWhenFinished = S().RestartWatched();
    };
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_FALSE(S().UpgradeRunning());
    EXPECT_TRUE(watchedWhenFinished) << "the face knows with Finished that the restart is watched";
    EXPECT_EQ(Told(), "Finished");
    if (c.removal) {
        listings = {c.leaves ? std::vector<Headset>{} : std::vector<Headset>{before}};
        S().Removed();
        loop.Advance(100);
        if (c.goneLater) listings = {{}};
    }
    if (c.returns) {
        Headset back = before;
        back.version = c.backVersion;
        listings = {{back}};
        S().Arrived();
        if (c.pulledAtOnce) {
            listings = {{}};
            S().Removed();
        }
    }
    loop.Advance(c.waitMs);
    EXPECT_EQ(Told(), c.told);
    EXPECT_FALSE(S().RestartWatched());
    ASSERT_EQ(Count(Kind::RestartChecked), 1);
    const RestartCheck& check = Last(Kind::RestartChecked).restart;
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.before, 0x0100);
    EXPECT_EQ(check.after, c.after);
    EXPECT_FALSE(check.expected);
    EXPECT_EQ(check.timeoutSeconds, 30);
    ASSERT_EQ(Count(Kind::Verdict), 1);
    const Outcome& verdict = Last(Kind::Verdict).outcome;
    EXPECT_EQ(verdict.kind, c.verdict);
    EXPECT_EQ(verdict.Succeeded(), c.verdict == OutcomeKind::Successful);
    ASSERT_TRUE(verdict.restart);
    EXPECT_EQ(verdict.restart->kind, c.kind);
    EXPECT_EQ(library.downFWCalls, 1);
    EXPECT_EQ(library.iniDevCalls, Count(Kind::Connected)) << "one session start per Connected told";
}

INSTANTIATE_TEST_SUITE_P(
    Session, Restart,
    ::testing::Values(RestartCase{"BackWithItsNewVersion", true, true, true, 0x0101, kLongWaitMs,
                                  "Removed RestartChecked Verdict HeadsetShown Connected", RestartCheck::Kind::Verified,
                                  0x0101, OutcomeKind::Successful},
                      RestartCase{"DidNotRestart", false, false, false, 0, 30'000, "RestartChecked Verdict",
                                  RestartCheck::Kind::DidNotRestart, 0, OutcomeKind::DidNotRestart},
                      RestartCase{"AnotherDeviceLeft", true, false, false, 0, 30'000, "Removed RestartChecked Verdict",
                                  RestartCheck::Kind::DidNotRestart, 0, OutcomeKind::DidNotRestart},
                      RestartCase{"NotBack", true, true, false, 0, 30'000, "Removed RestartChecked Verdict",
                                  RestartCheck::Kind::NotBack, 0, OutcomeKind::NotBack},
                      RestartCase{"GoneAfterARemovalThatStillListedIt", true, false, false, 0, 30'000,
                                  "Removed RestartChecked Verdict", RestartCheck::Kind::NotBack, 0,
                                  OutcomeKind::NotBack, true, false, true},
                      RestartCase{"StillListedWhenTheRemovalCame", true, false, true, 0x0101, kLongWaitMs,
                                  "Removed RestartChecked Verdict HeadsetShown Connected", RestartCheck::Kind::Verified,
                                  0x0101, OutcomeKind::Successful},
                      RestartCase{"BackNotConnectedForTheCommand", true, true, true, 0x0101, kLongWaitMs,
                                  "Removed RestartChecked Verdict", RestartCheck::Kind::Verified, 0x0101,
                                  OutcomeKind::Successful, false},
                      RestartCase{"BackAndPulledAtOnce", true, true, true, 0x0101, kLongWaitMs,
                                  "Removed RestartChecked Verdict Removed", RestartCheck::Kind::Verified, 0x0101,
                                  OutcomeKind::Successful, false, true},
                      RestartCase{"BackAndPulledAtOnceInTheWindow", true, true, true, 0x0101, kLongWaitMs,
                                  "Removed RestartChecked Verdict Removed", RestartCheck::Kind::Verified, 0x0101,
                                  OutcomeKind::Successful, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
