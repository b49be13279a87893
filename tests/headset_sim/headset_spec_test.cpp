// The simulator's --headset SPEC: the run's options are the defaults, the
// items of SPEC what differs.
#include <gtest/gtest.h>

#include "headset_spec.h"

using namespace headset_sim;

// Applies short spec strings to a prepared Config and checks both what they change and what they
// leave alone. Each test walks a table: apply_headset_spec takes the base, one spec and an error
// string, and gives a result that tests false when the spec is refused. The rows share one base,
// so no row may depend on what an earlier one set. expects_whole_image then reads the resulting
// Config, not the spec text.
TEST(HeadsetSpec, ItemsChangeTheDefaultsAndTellWhetherTheWholeImageIsExpected) {
    Config base;
    base.identity.version = 0x0100;
    base.script.paced = true;
    struct Case {
        const char* spec;
        const char* serial;
        uint16_t version;
        bool whole;
    } cases[] = {
        {"serial=A1", "A1", 0x0100, true},
        {"serial=B2,version=0101", "B2", 0x0101, true},
        {"serial=C3,refuse", "C3", 0x0100, false},
        {"no-answer", "MT7-000042", 0x0100, false},
        {"no-result", "MT7-000042", 0x0100, false},
        {"fail-result", "MT7-000042", 0x0100, false},
        {"unplug-after=2000", "MT7-000042", 0x0100, false},
        {"fail-writes=3", "MT7-000042", 0x0100, true},
        {"fail-writes=5", "MT7-000042", 0x0100, false},
    };
    // Version digits are hexadecimal without a prefix: "0101" must give 0x0101, not decimal 101.
    for (const Case& c : cases) {
        std::string error;
        const auto config = apply_headset_spec(base, c.spec, error);
        ASSERT_TRUE(config) << c.spec << ": " << error;
        EXPECT_EQ(config->identity.serial, c.serial) << c.spec;
        EXPECT_EQ(config->identity.version, c.version) << c.spec;
        EXPECT_TRUE(config->script.paced) << c.spec << ": the run's options stay";
        // A few failed writes still leave a whole image expected: 3 do, 5 do not. The value
        // between them is not pinned here.
        EXPECT_EQ(expects_whole_image(*config), c.whole) << c.spec;
    }
}

TEST(HeadsetSpec, RestartItems) {
    Config base;
    base.restart.enabled = true;
    struct Case {
        const char* items;
        bool enabled, never_back;
        int delay_ms;
        std::optional<uint16_t> version;
        bool elsewhere = false;
    } cases[] = {
        {"serial=A1", true, false, 300, std::nullopt},
        {"no-restart", false, false, 300, std::nullopt},
        {"never-back", true, true, 300, std::nullopt},
        {"restart-delay=50,restart-version=0200", true, false, 50, 0x0200},
        {"restart-elsewhere", true, false, 300, std::nullopt, true},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto config = apply_headset_spec(base, c.items, error);
        ASSERT_TRUE(config) << c.items << ": " << error;
        EXPECT_EQ(config->restart.enabled, c.enabled) << c.items;
        EXPECT_EQ(config->restart.never_back, c.never_back) << c.items;
        EXPECT_EQ(config->restart.delay.count(), c.delay_ms) << c.items;
        EXPECT_EQ(config->restart.version, c.version) << c.items;
        EXPECT_EQ(config->restart.elsewhere, c.elsewhere) << c.items;
    }
}

TEST(HeadsetSpec, AnItemItDoesNotKnowIsRefusedByName) {
    // One bad item refuses the whole spec, even after a good one as in "serial=A1,loud". The other
    // rows are a value that does not parse, a count of zero, a value given to a plain flag, and a
    // name in the wrong case.
    for (const char* spec :
         {"serial=A1,loud", "version=xyz", "unplug-after=0", "refuse=1", "Serial=A1", "restart-delay=x"}) {
        std::string error;
        EXPECT_FALSE(apply_headset_spec(Config{}, spec, error)) << spec;
        EXPECT_NE(error.find("is not an item of SPEC"), std::string::npos) << spec << ": " << error;
    }
}
