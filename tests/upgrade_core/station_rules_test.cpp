// The station's rules on a fake library, a fake loop with a clock of its
// own and a listing the test sets: which headset is taken when, what a pull
// during the download or a stop during the restart check does, and that
// missing rights are this user's to mend, not a headset's failure.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Station.h"
#include "session_fakes.h"

namespace {

using namespace session_fakes;
using Kind = StationEvent::Kind;
using Result = StationEvent::Result;

// In the order of StationEvent::Kind.
constexpr const char* kKindNames[] = {
    "ImageFound", "NoImage",    "ImageChanged", "Waiting",       "Arrived",     "Started",  "Progress",
    "Result",     "Unplug",     "Pulled",       "Stopping",      "Tally",       "Notice",   "NoRights",
    "KeyProblem", "Restarting", "Connected",    "ListingFailed", "NonePresent", "NotTaken", "NotASlot"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::NotASlot) + 1);

constexpr int kSettledMs = kArrivalSettleMs + 10;
constexpr std::chrono::milliseconds kRestartWait{20'000};

class StationRules : public ::testing::Test {
protected:
    StationRules() {
        programFolder = std::filesystem::temp_directory_path() / ("station_rules_test." + std::to_string(::getpid()));
        std::filesystem::create_directories(programFolder);
        std::ofstream(programFolder / "Q7.bin", std::ios::binary) << std::string(63 * 10, '\x5a');
    }
    ~StationRules() override {
        if (station && library.downFWCalls > finished) FinishDownload(0);
        station.reset();
        std::filesystem::remove_all(programFolder);
    }

    void Start(int count = 0, Station::Scope scope = Station::Scope::Bench,
               IdentityRule identity = IdentityRule::SerialElsePort) {
        Station::Settings settings;
        settings.unattended.id = kId;
        settings.scope = scope;
        settings.identity = identity;
        settings.unattended.verifyTimeout = kRestartWait;
        const std::string folder = programFolder.string() + "/";
        settings.unattended.programFolder.assign(folder.begin(), folder.end());
        settings.list = [this](DeviceId) { return std::optional(present); };
        settings.count = count;
        settings.parallel = parallel;
        // A worker would be this test program again: it runs no test.
        settings.worker = [this](const std::string&) {
            if (beforeWorker) beforeWorker();
            return std::vector<std::string>{"worker", "--gtest_filter=-*"};
        };
        station = std::make_unique<Station>(
            library, loop, std::move(settings), [this](const StationEvent& event) { events.push_back(event); },
            [this](const StationTally& tally) { ended = tally; });
        station->Start();
        loop.Advance(kSettledMs);
    }

    // The kinds told since the last call, in order, without the tallies,
    // progress and connects (each download's start follows its connect).
    std::string Told() {
        std::string text;
        for (; seen_ < events.size(); ++seen_) {
            const Kind kind = events[seen_].kind;
            if (kind == Kind::Tally || kind == Kind::Progress || kind == Kind::Restarting || kind == Kind::ImageFound ||
                kind == Kind::Connected)
                continue;
            text += (text.empty() ? "" : " ") + std::string(kKindNames[static_cast<int>(kind)]);
        }
        return text;
    }
    const StationEvent& Last(Kind kind) const {
        static const StationEvent none;
        const auto last = std::find_if(events.rbegin(), events.rend(), [kind](auto& e) { return e.kind == kind; });
        if (last != events.rend()) return *last;
        ADD_FAILURE() << "no " << kKindNames[static_cast<int>(kind)] << " told";
        return none;
    }

    // The station's posted work (its download's start, a session's end).
    void RunPosted() { loop.RunPosted(); }
    // The running download ends with result; what its worker posted runs.
    void FinishDownload(std::int32_t result) {
        library.EndDownload(result);
        ASSERT_TRUE(loop.WaitForPosted());
        loop.RunPosted();
        ++finished;
    }
    // The person pulls what is plugged in, or plugs `headsets` in.
    void Pull() {
        present.clear();
        station->Removed();
        loop.Advance(kSettledMs);
        RunPosted();
    }
    void Plug(std::vector<Headset> headsets) {
        present = std::move(headsets);
        station->Arrived();
        loop.Advance(kSettledMs);
        RunPosted();
    }
    // A taken headset's download runs.
    void UpgradeStarts() {
        RunPosted();
        ASSERT_TRUE(library.WaitForDownload());
    }
    // The headset upgraded goes away for its restart and comes back as back,
    // the others staying plugged in.
    void RestartsBeside(const std::vector<Headset>& others, Headset back) {
        present = others;
        station->Removed();
        loop.Advance(100);
        present.insert(present.begin(), std::move(back));
        station->Arrived();
        loop.Advance(kSettledMs);
        RunPosted();
    }
    // It ends in success, the headset restarts and comes back with 0101.
    void SucceedsAndComesBack() {
        ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
        Pull();
        Headset back = Plugged();
        back.version = 0x0101;
        Plug({back});
    }

    FakeLibrary library;
    FakeLoop loop;
    std::vector<Headset> present{Plugged()};
    std::vector<StationEvent> events;
    std::optional<StationTally> ended;
    std::unique_ptr<Station> station;
    std::filesystem::path programFolder;
    int finished = 0;
    int parallel = 1;
    std::function<void()> beforeWorker;  // as a worker's arguments are made

private:
    std::size_t seen_ = 0;
};

// Handled once, a headset is taken again only after the person pulled it
// out and plugged it in: its own restart, or a notice of another device, is
// no re-plug.
TEST_F(StationRules, AHandledHeadsetIsTakenAgainOnlyOnceReplugged) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Told(), "Waiting Arrived");
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(SucceedsAndComesBack());
    EXPECT_EQ(Told(), "Started Result Unplug");
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Done);
    EXPECT_EQ(Last(Kind::Result).versionAfter, 0x0101);

    station->Arrived();  // something else arrived
    loop.Advance(kSettledMs);
    RunPosted();
    EXPECT_EQ(Told(), "");
    ASSERT_NO_FATAL_FAILURE(Pull());
    EXPECT_EQ(Told(), "Pulled");
    ASSERT_NO_FATAL_FAILURE(Plug({Plugged()}));
    EXPECT_EQ(Told(), "Arrived Started");
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    EXPECT_EQ(library.downFWCalls, 2);
    EXPECT_EQ(station->Tally().done, 1);
}

// Pulled during its download: failed, not told to be unplugged (it is out),
// and taken again when it is plugged in again.
TEST_F(StationRules, APullDuringTheDownloadFailsItAndItIsTakenAgainWhenBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    Told();
    present.clear();
    station->Removed();
    ASSERT_NO_FATAL_FAILURE(FinishDownload(0));
    loop.Advance(kSettledMs);
    RunPosted();
    EXPECT_EQ(Told(), "Result Pulled");
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Failed);
    EXPECT_EQ(station->Tally().failed, 1);
    ASSERT_NO_FATAL_FAILURE(Plug({Plugged()}));
    EXPECT_EQ(Told(), "Arrived Started");
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    EXPECT_EQ(library.downFWCalls, 2);
}

// A headset whose worker cannot be started failed, and the person is told
// to unplug it and put it aside as after any failure.
TEST_F(StationRules, AWorkerThatCannotBeStartedFailsItsHeadsetAndSaysToUnplugIt) {
    parallel = 2;
    present.clear();
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Told(), "Waiting");
    // From the worker's arguments on, two descriptors more can be opened:
    // its first pipe takes them, and the second cannot be made. (Two, not
    // none: a sanitizer's check of an object opens a pipe of its own.)
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    beforeWorker = [&before] {
        const int lowest = ::dup(0), next = ::dup(0);
        ::close(lowest);
        ::close(next);
        rlimit two = before;
        two.rlim_cur = static_cast<rlim_t>(next) + 1;
        ::setrlimit(RLIMIT_NOFILE, &two);
    };
    Plug({Plugged()});
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(Told(), "Arrived Result Unplug");
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Failed);
    EXPECT_EQ(Last(Kind::Result).Cause(), "the upgrade cannot run: no pipe for a worker: Too many open files");
    EXPECT_EQ(Last(Kind::Unplug).headset.serial, Plugged().serial);
    EXPECT_EQ(station->Tally().failed, 1);
}

// A product string is outside input: one that would name a file outside
// the program folder names no image, and the station looks at no such file.
TEST_F(StationRules, AProductNamingAFileOutsideTheFolderHasNoImageToWatch) {
    const std::filesystem::path outside = programFolder.parent_path() / ("outside." + std::to_string(::getpid()));
    std::ofstream(outside.string() + ".bin") << "not an image of this folder";
    Headset hostile = Plugged();
    hostile.product = "../" + outside.filename().string();
    present = {hostile};
    ASSERT_NO_FATAL_FAILURE(Start());
    RunPosted();
    std::filesystem::remove(outside.string() + ".bin");
    EXPECT_EQ(Told(), "Waiting Arrived Result Unplug");
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Failed);
    EXPECT_EQ(library.downFWCalls, 0);
}

// A stop during the restart check waits for the headset's verdict, then
// the station ends with its tally; nothing else is taken.
TEST_F(StationRules, AStopDuringTheRestartCheckEndsOnceTheHeadsetHasItsVerdict) {
    Headset second = Plugged();
    second.serial = "B2";
    second.port = "1-3";
    present = {Plugged(), second};
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    Told();
    station->Stop(SIGTERM);
    EXPECT_EQ(Told(), "Stopping");
    EXPECT_FALSE(ended);
    Headset back = Plugged();
    back.version = 0x0101;
    RestartsBeside({second}, back);
    EXPECT_EQ(Told(), "Result Unplug");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->done, 1);
    EXPECT_EQ(ended->Handled(), 1) << "B2 was not taken";
    EXPECT_EQ(library.downFWCalls, 1);
}

// A headset this user cannot open is told once, neither taken, counted nor
// set aside; plugged in again with its rights, it is taken.
TEST_F(StationRules, MissingRightsAreToldOnceAndSetNoHeadsetAside) {
    present = {Denied()};
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Told(), "Waiting NoRights");
    EXPECT_EQ(Last(Kind::NoRights).headset.serial, "B2");
    EXPECT_EQ(Last(Kind::NoRights).text, "permission denied on " + Denied().nodes[0]);
    station->Arrived();
    loop.Advance(kSettledMs);
    RunPosted();
    EXPECT_EQ(Told(), "") << "told once while it stays";
    EXPECT_EQ(library.iniDevCalls, 0);
    EXPECT_EQ(station->Tally().Handled(), 0);

    ASSERT_NO_FATAL_FAILURE(Pull());
    Headset allowed = Denied();
    allowed.problems.clear();
    ASSERT_NO_FATAL_FAILURE(Plug({allowed}));
    EXPECT_EQ(Told(), "Arrived Started");
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    EXPECT_EQ(library.downFWCalls, 1);
}

// Two headsets that share a serial are one headset to a station that goes
// by serial, and two at a bench whose identity is the port.
struct SharedSerial {
    const char* id;
    IdentityRule identity;
    const char* told;
};
void PrintTo(const SharedSerial& c, std::ostream* os) { *os << c.id; }
const SharedSerial kSharedSerials[] = {
    {"BySerial", IdentityRule::SerialElsePort, "Waiting Arrived"},
    {"ByPort", IdentityRule::Port, "Waiting Arrived Arrived"},
};

Headset OnPort(const std::string& port) {
    Headset headset = Plugged();
    headset.port = port;
    return headset;
}

class StationIdentity : public StationRules, public ::testing::WithParamInterface<SharedSerial> {};

TEST_P(StationIdentity, TellsHeadsetsApartAsItsRuleSays) {
    present = {OnPort("1-1"), OnPort("1-2")};
    ASSERT_NO_FATAL_FAILURE(Start(0, Station::Scope::Bench, GetParam().identity));
    EXPECT_EQ(Told(), GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(StationRules, StationIdentity, ::testing::ValuesIn(kSharedSerials),
                         [](const auto& info) { return std::string(info.param.id); });

// By port, the one upgraded is back when it is on its port again: the other
// with its serial, still there, is not its return.
TEST_F(StationRules, ByPortTheRestartIsTheUpgradedHeadsetsOwn) {
    present = {OnPort("1-1"), OnPort("1-2")};
    ASSERT_NO_FATAL_FAILURE(Start(0, Station::Scope::Bench, IdentityRule::Port));
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    Told();
    present = {OnPort("1-2")};
    station->Removed();
    loop.Advance(kSettledMs);
    RunPosted();
    EXPECT_EQ(Told(), "") << "no result while the upgraded one is away";
    Headset back = OnPort("1-1");
    back.version = 0x0101;
    RestartsBeside({OnPort("1-2")}, back);
    const StationEvent& result = Last(Kind::Result);
    EXPECT_EQ(result.headset.port, "1-1");
    EXPECT_EQ(result.Class(), Result::Done);
    EXPECT_EQ(result.versionAfter, std::optional<std::uint16_t>(0x0101));
}

// Over the headsets present at its start, the engine takes each in turn,
// fails one gone before its turn, takes nothing plugged in later, and ends
// once each has its verdict.
TEST_F(StationRules, PresentAtStartEndsOnceEachHasItsVerdict) {
    Headset second = OnPort("1-2");
    second.serial = "B2";
    present = {OnPort("1-1"), second};
    ASSERT_NO_FATAL_FAILURE(Start(0, Station::Scope::PresentAtStart));
    EXPECT_EQ(Told(), "Arrived Arrived");
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    Headset later = OnPort("1-3");
    later.serial = "C3";
    present = {OnPort("1-1"), later};
    station->Removed();
    station->Arrived();
    loop.Advance(kSettledMs);
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    Headset back = OnPort("1-1");
    back.version = 0x0101;
    RestartsBeside({later}, back);
    EXPECT_EQ(Told(), "Started Result Unplug Result");
    EXPECT_EQ(Last(Kind::Result).verdict.kind, OutcomeKind::GoneBeforeTurn);
    EXPECT_EQ(Last(Kind::Result).headset.serial, "B2");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->done, 1);
    EXPECT_EQ(ended->failed, 1);
    EXPECT_EQ(library.downFWCalls, 1) << "C3 was not taken";
}

// Its progress carries the time since its download started, for the pace;
// a success says that its restart is awaited, and for how long at most.
TEST_F(StationRules, ProgressCarriesItsDownloadTimeAndASuccessItsRestartWait) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    library.SetStatus("40.00\n");
    loop.Advance(5'000);
    const auto progress = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Progress; });
    ASSERT_NE(progress, events.end());
    EXPECT_EQ(progress->percent, 40);
    EXPECT_GT(progress->elapsed, std::chrono::milliseconds(0));
    EXPECT_LE(progress->elapsed, std::chrono::milliseconds(kProgressPollMs));
    library.SetStatus("60.00\n");
    loop.Advance(2'000);
    EXPECT_EQ(Last(Kind::Progress).percent, 60);
    EXPECT_GT(Last(Kind::Progress).elapsed, std::chrono::milliseconds(5'000));
    EXPECT_LE(Last(Kind::Progress).elapsed, std::chrono::milliseconds(5'000 + kProgressPollMs));
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Restarting; }));

    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    EXPECT_EQ(Last(Kind::Restarting).restartWait, kRestartWait);
    EXPECT_EQ(Last(Kind::Restarting).headset.serial, Plugged().serial);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Result; }))
        << "the restart is awaited before the result";
}

// A failed download is not followed by a restart wait.
TEST_F(StationRules, AFailedDownloadAwaitsNoRestart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(0));
    RunPosted();
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Failed);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Restarting; }));
}

// The tally counts tries per headset: one that failed and was plugged in
// again is one headset with two tries, not passed at its first; the rate
// is of headsets over the time the station ran.
TEST_F(StationRules, TheTallyCountsTriesPerHeadsetForTheFirstPassYieldAndTheRate) {
    present.clear();
    ASSERT_NO_FATAL_FAILURE(Start());
    loop.Advance(30 * 60'000 - kSettledMs);  // half an hour of nothing plugged in
    ASSERT_NO_FATAL_FAILURE(Plug({Plugged()}));
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(0));  // it fails
    RunPosted();
    ASSERT_NO_FATAL_FAILURE(Pull());
    ASSERT_NO_FATAL_FAILURE(Plug({Plugged()}));
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(SucceedsAndComesBack());
    ASSERT_NO_FATAL_FAILURE(Pull());
    Headset second = Plugged();
    second.serial = "B2";
    ASSERT_NO_FATAL_FAILURE(Plug({second}));
    ASSERT_NO_FATAL_FAILURE(UpgradeStarts());
    ASSERT_NO_FATAL_FAILURE(FinishDownload(1));
    Pull();
    second.version = 0x0101;
    ASSERT_NO_FATAL_FAILURE(Plug({second}));
    EXPECT_EQ(Last(Kind::Result).Class(), Result::Done);
    station->Stop(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->done, 2);
    EXPECT_EQ(ended->failed, 1);
    EXPECT_EQ(ended->Handled(), 3);
    EXPECT_EQ(ended->Headsets(), 2);
    EXPECT_EQ(ended->tries.at(Plugged().Identity()), 2);
    EXPECT_EQ(ended->tries.at(second.Identity()), 1);
    EXPECT_EQ(ended->firstPass, 1) << "only B2 passed at its first try";
    EXPECT_GE(ended->running, std::chrono::minutes(30));
    EXPECT_LT(ended->running, std::chrono::minutes(31));
    ASSERT_TRUE(ended->PerHour());
    EXPECT_NEAR(*ended->PerHour(), 4.0, 0.15) << "two headsets in a little over half an hour";
    EXPECT_EQ(Last(Kind::Tally).tally.firstPass, 1);
    EXPECT_EQ(Last(Kind::Tally).tally.running, ended->running);
}

}  // namespace
