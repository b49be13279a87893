// Several headsets of one model at once: a session is one headset, the one
// chosen by serial or port, else the first USB device; its re-opens never
// reach another.
#include <functional>
#include <memory>

#include "device_test.h"
#include "test_files.h"

using namespace headset_sim;

namespace {

// Session starts and update requests a headset received: every report on
// its command interface.
std::size_t Commands(const Headset& headset) { return headset.received(0).size(); }

Config WithSerial(const std::string& serial) {
    Config config;
    config.identity.serial = serial;
    return config;
}

class HeadsetChoice : public DeviceTest {
protected:
    void SetUp() override {
        first = std::make_unique<Headset>(bed, WithSerial("A1"));
        second = std::make_unique<Headset>(bed, WithSerial("B2"));
    }
    void TearDown() override {
        OutputCapture quiet;
        lib.SelectDev(nullptr, nullptr);
    }
    std::unique_ptr<Headset> first, second;
};

struct ChoiceCase {
    const char* name;
    std::function<int32_t(MurtelaLibrary&, const Headset& first, const Headset& second)> choose;
    int32_t chosen;   // SelectDev's result
    int32_t connect;  // IniDev's result
    int started;      // which headset got the session start: 0 first, 1 second, -1 none
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choices : public HeadsetChoice, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choices, TheSessionStartReachesTheChosenHeadsetOnly) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(captured([&] { return c.choose(lib, *first, *second); }).result, c.chosen);
    EXPECT_EQ(connect().result, c.connect);
    EXPECT_EQ(Commands(*first), c.started == 0 ? 1u : 0u);
    EXPECT_EQ(Commands(*second), c.started == 1 ? 1u : 0u);
    if (c.connect == 1) {
        EXPECT_EQ(id_count, 2) << "the routes of one headset";
    }
}

INSTANTIATE_TEST_SUITE_P(
    SeveralHeadsets, Choices,
    ::testing::Values(
        ChoiceCase{"NoneTheFirst", [](MurtelaLibrary&, const Headset&, const Headset&) { return 1; }, 1, 1, 0},
        ChoiceCase{"BySerial", [](MurtelaLibrary& l, const Headset&, const Headset&) { return l.SelectDev("B2", ""); },
                   1, 1, 1},
        ChoiceCase{
            "ByPort",
            [](MurtelaLibrary& l, const Headset&, const Headset& s) { return l.SelectDev(nullptr, s.port().c_str()); },
            1, 1, 1},
        ChoiceCase{"UnknownSerial",
                   [](MurtelaLibrary& l, const Headset&, const Headset&) { return l.SelectDev("Z9", nullptr); }, 1, -2,
                   -1},
        ChoiceCase{"BothEmptyTheFirst",
                   [](MurtelaLibrary& l, const Headset&, const Headset&) { return l.SelectDev("", ""); }, 1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadsetChoice, ASerialOnTwoHeadsetsIsRefusedAndSaysToChooseByPort) {
    Headset twin(bed, WithSerial("A1"));
    EXPECT_EQ(captured([&] { return lib.SelectDev("A1", nullptr); }).result, -2);
    EXPECT_EQ(channel->text(), "MurtelaHID_SelectDev:serial A1 is on 2 headsets, choose by port\n");
    const std::string port = twin.port();
    EXPECT_EQ(captured([&] { return lib.SelectDev("A1", port.c_str()); }).result, 1) << "the port decides";
    EXPECT_EQ(connect().result, 1);
    EXPECT_EQ(Commands(twin), 1u);
    EXPECT_EQ(Commands(*first), 0u);
}

// The session's headset is pulled and another is plugged in before the
// download: the download fails and the other headset receives nothing.
TEST_F(HeadsetChoice, ARePlugBetweenConnectAndDownloadNeverReachesAnotherHeadset) {
    ASSERT_EQ(captured([&] { return lib.SelectDev("A1", nullptr); }).result, 1);
    ASSERT_EQ(connect().result, 1);
    first->unplug();
    const std::string image = write_file("image.bin", pattern_bytes(63 * 3));
    EXPECT_EQ(captured([&] { return lib.DownFW(image.c_str(), 0); }).result, -1);
    const uint8_t session_start[] = {0x55, 0x57};
    EXPECT_EQ(captured([&] { return lib.Write(session_start, 2); }).result, -1);
    EXPECT_EQ(Commands(*second), 0u);
    EXPECT_TRUE(second->update_requests().empty());
    EXPECT_TRUE(second->image().empty());
}

}  // namespace
