// A station's worker before its session: it says its hello, then takes
// the station's settings from its first notice line or refuses them with a
// line that says why, touching no headset. (Its sessions run in the
// station's tests, on the simulated headset.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "BenchWorker.h"
#include "WorkerProcess.h"
#include "session_fakes.h"

namespace {

using namespace session_fakes;

struct Refusal {
    const char* name;
    std::string given;  // what the station writes before it closes the notices
    const char* why;    // the start of the refusal's reason
};

class BenchWorkerRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(BenchWorkerRefuses, TellsTheStationWhyAndEnds) {
    int notices[2], lines[2];
    ASSERT_EQ(::pipe(notices), 0);
    ASSERT_EQ(::pipe(lines), 0);
    const std::string given = GetParam().given;
    ASSERT_EQ(::write(notices[1], given.data(), given.size()), static_cast<ssize_t>(given.size()));
    ::close(notices[1]);
    FakeLibrary library;
    FakeLoop loop;
    UnattendedOptions own;
    own.id = kId;
    EXPECT_EQ(RunBenchWorker(library, loop, own, "1-3", notices[0], lines[1]), kWorkerRefused);
    ::close(lines[1]);
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = ::read(lines[0], buffer, sizeof buffer)) > 0;) written.append(buffer, got);
    ::close(notices[0]);
    ::close(lines[0]);
    LineSplitter splitter;
    const auto read = splitter.Add(written);
    ASSERT_EQ(read.size(), 2u) << written;
    const auto hello = ParseWorkerLine(read[0]);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, WorkerReport::Kind::Hello);
    const auto refused = ParseWorkerLine(read[1]);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, WorkerReport::Kind::Refused);
    EXPECT_EQ(refused->problem.rfind(GetParam().why, 0), 0u) << refused->problem;
    EXPECT_TRUE(library.selections.empty());
    EXPECT_EQ(library.iniDevCalls, 0);
}

std::string SettingsOn(const std::string& port) {
    WorkerSettings settings;
    settings.port = port;
    settings.options.program = "station";
    return SettingsLine(settings);
}

INSTANTIATE_TEST_SUITE_P(
    BenchWorker, BenchWorkerRefuses,
    ::testing::Values(
        Refusal{"AnotherVersion", "{\"event\":\"settings\",\"protocol\":2}\n", "the station speaks protocol 2"},
        Refusal{"AnotherPort", SettingsOn("1-4"), "the station's settings name port 1-4, this worker's is 1-3"},
        Refusal{"NoticesFirst", "arrived\n" + SettingsOn("1-3"), "the station's first line is not its settings"},
        Refusal{"StationGone", SettingsOn("1-3").substr(0, 30), "the station ended before it gave its settings"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
