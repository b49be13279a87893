// The session settings of the unattended uses: for the same options, the
// command's upgrade, the station's own run and a station's worker send the
// same images, wait as long for the restart and record alike. The command
// differs in how the headset is chosen; the worker runs the station's.
#include <gtest/gtest.h>

#include "SessionSettings.h"

namespace {

struct Flags {
    bool reinstall;
    bool allowOlder;
};

class SessionSettingsAgree : public ::testing::TestWithParam<Flags> {};

TEST_P(SessionSettingsAgree, EveryUnattendedUseCarriesTheSamePolicy) {
    UnattendedOptions options;
    options.id = DeviceId{0x1a2b, 0x3c4d};
    options.programFolder = L"images/";
    options.reinstall = GetParam().reinstall;
    options.allowOlder = GetParam().allowOlder;
    options.verifyTimeout = std::chrono::seconds(7);
    options.index = 3;
    options.program = "station";
    options.lot = "L-17";
    Headset headset;
    headset.serial = "S1";
    headset.port = "1-3";

    const UpgradeSession::Settings uses[] = {
        SingleUpgradeSettings(options, "S1", ""),
        StationRunSettings(options, headset, IdentityRule::SerialElsePort),
        BenchWorkerSettings(options, headset, IdentityRule::SerialElsePort, -1),
    };
    const char* names[] = {"single", "station", "worker"};
    for (std::size_t use = 0; use < std::size(uses); ++use) {
        const UpgradeSession::Settings& s = uses[use];
        SCOPED_TRACE(names[use]);
        EXPECT_EQ(s.imagePolicy.reinstall, options.reinstall);
        EXPECT_EQ(s.imagePolicy.allowOlder, options.allowOlder);
        EXPECT_TRUE(s.imagePolicy.keyFolders.empty());
        EXPECT_EQ(s.id, options.id);
        EXPECT_EQ(s.programFolder, options.programFolder);
        EXPECT_EQ(s.verifyTimeout, options.verifyTimeout);
        EXPECT_EQ(s.startIndex, options.index);
        // The command's upgrade is recorded as the command's whatever the options say.
        EXPECT_EQ(s.program, use == 0 ? std::string("command") : options.program);
        EXPECT_EQ(s.lot, options.lot);
        EXPECT_TRUE(s.checkImageFirst);
        EXPECT_FALSE(s.connectAfterRestart);
    }
    // The worker takes the headset the station chose, known again by the station's rule.
    for (const UpgradeSession::Settings* s : {&uses[1], &uses[2]}) {
        EXPECT_EQ(s->serial, headset.serial);
        EXPECT_EQ(s->port, headset.port);
        EXPECT_EQ(s->identity, IdentityRule::SerialElsePort);
        EXPECT_TRUE(s->waitWhileBusy);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, SessionSettingsAgree,
                         ::testing::Values(Flags{false, false}, Flags{true, false}, Flags{false, true},
                                           Flags{true, true}));

}  // namespace
