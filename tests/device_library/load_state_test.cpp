// The library as loaded, before any successful MurtelaHID_IniDev: no routes,
// no channel, and no re-open (vendor 0 and product 0 would match every HID
// device on the system).
#include "device_test.h"
#include "gbk.h"

using namespace headset_sim;

namespace {

TEST_F(DeviceTest, BeforeAnySessionNothingIsOpenedOrWritten) {
    plug();
    uint8_t buffer[64];
    const Call read = captured([&] { return lib.Read(0x55, buffer, 64, 20, 0); });
    EXPECT_EQ(read.result, -2);
    EXPECT_EQ(read.console, "Writable report does not exist\n");

    const uint8_t data[] = {0x55, 0x57};
    const Call write = captured([&] { return lib.Write(data, sizeof data); });
    EXPECT_EQ(write.result, -1);
    EXPECT_EQ(write.console, "");

    const Call download = captured([&] { return lib.DownFW("missing.bin", 1); });
    EXPECT_EQ(download.result, -1);
    EXPECT_EQ(download.console, gbk("设备不在线\n\n"));

    // The channel is opened by MurtelaHID_IniDev only.
    EXPECT_EQ(channel->bytes(), std::string(MURTELA_STATUS_CHANNEL_SIZE, '\0'));
    EXPECT_TRUE(headset->received(0).empty());
    EXPECT_TRUE(headset->received(1).empty());
    EXPECT_EQ(lib.ReleaseDev(), 1);
}

// A failed connect stores no IDs, so it does not unlock the re-open either.
TEST_F(DeviceTest, AFailedConnectDoesNotUnlockTheReopen) {
    plug({.interfaces = {{0x55}}});
    EXPECT_EQ(connect().result, -3);
    headset.reset();
    plug();
    const uint8_t data[] = {0x55, 0x57};
    EXPECT_EQ(captured([&] { return lib.Write(data, sizeof data); }).result, -1);
    EXPECT_TRUE(headset->received(0).empty());
}

}  // namespace
