// Options given twice, or two that contradict each other, end qelvaro-cli
// with 64 and one line naming both, before anything is looked for; --slot
// and --slots, lists by their nature, may be given again. A configuration
// with a second [hidConnect] is used, and named on standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"

namespace {

using namespace qelvaro_test;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CliUsage, RepeatedOrContradictoryOptionsEndWith64AndOneLineNamingBoth) {
    CliProgramFolder folder;
    const struct {
        std::vector<std::string> args;
        std::string line;  // after "qelvaro-cli: "
    } cases[] = {
        {{"upgrade", "--serial", "A", "--serial", "B"}, "--serial is given twice (\"A\" and \"B\"): give it once"},
        {{"upgrade", "--all", "--parallel", "2", "--parallel=3"},
         "--parallel is given twice (\"2\" and \"3\"): give it once"},
        {{"station", "--parallel", "2", "--parallel", "2"},
         "--parallel is given twice (\"2\" and \"2\"): give it once"},
        {{"list", "--json", "--json"}, "--json is given twice: give it once"},
        {{"check", "--serial", "A", "--port", "1-1"}, "--serial and --port choose a headset two ways: give one"},
        {{"upgrade", "--port", "1-1", "--serial", "A"}, "--serial and --port choose a headset two ways: give one"},
        {{"upgrade", "--no-verify", "--verify-timeout", "5"},
         "--no-verify and --verify-timeout say two things of the restart after a success: give one"},
        {{"upgrade", "--verify-timeout", "5", "--no-verify"},
         "--no-verify and --verify-timeout say two things of the restart after a success: give one"},
        {{"upgrade", "--wait", "1", "--wait", "2"}, "--wait is given twice (\"1\" and \"2\"): give it once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.line);
        CliProcess cli(folder.cli(), c.args);
        EXPECT_EQ(cli.Wait(), 64);
        EXPECT_EQ(FirstLine(cli.err()), "qelvaro-cli: " + c.line);
        EXPECT_EQ(cli.out(), "");
    }
    // A list of slots is the option given again: the station starts, and waits.
    headset_sim::TestBed bed;
    CliProcess bench(folder.cli(), {"station", "--slot", "9-9=A", "--slot", "9-8=B"});
    EXPECT_TRUE(bench.ReadUntil([&] { return bench.out().find("waiting for headsets") != std::string::npos; }))
        << bench.err();
    bench.Signal(SIGTERM);
    EXPECT_NE(bench.Wait(), 64) << bench.err();
}

TEST(CliUsage, ASecondHidConnectSectionIsNamedOnStandardError) {
    headset_sim::TestBed bed;
    CliProgramFolder folder;
    folder.WriteConfiguration("[hidConnect]\nvid=1a2b\npid=3c4d\n[other]\n[hidConnect]\npid=ffff\n");
    headset_sim::Headset headset(bed);
    CliProcess list(folder.cli(), {"list"});
    EXPECT_EQ(list.Wait(), 0) << list.err();
    EXPECT_EQ(list.err(),
              "qelvaro-cli: " + (folder.path() / "QelvaroConfig.ini").string() +
                  ": [hidConnect] is there 2 times; each key is read from the first of them that has it, "
                  "so a value in a later one may go unused: keep one [hidConnect] with vid and pid in it\n");
    EXPECT_NE(list.out().find("1a2b:3c4d"), std::string::npos) << "the first section's ids: " << list.out();
}

}  // namespace
