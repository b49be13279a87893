// The library closes what it stops using: the handles of a rebuilt route
// table, of interfaces without a route, and the channel handle of an earlier
// connect. Repeated connects and writes leave the process's descriptors and
// the channel's mappings where they were.
#include "device_test.h"
#include "test_files.h"

using namespace headset_sim;

namespace {

constexpr int REPEATS = 1000;
constexpr int DESCRIPTORS_PER_OPEN_NODE = 3;

TEST_F(DeviceTest, RepeatedConnectsAndWritesLeaveNoDescriptorOpen) {
    // A third interface without a route is opened by every scan as well.
    plug({.interfaces = {{0x55}, {0x41}, {0x00, Descriptor::WithoutReportId}}});
    // One connect and release first: hidapi, udev and the test bed open
    // their own lasting descriptors on first use.
    {
        OutputCapture quiet;
        lib.IniDev(HEADSET_VID, HEADSET_PID, ids.data(), &id_count);
        lib.ReleaseDev();
    }
    const int before = stable_descriptor_count();

    int connected = 0;
    int written = 0;
    {
        OutputCapture quiet;
        for (int i = 0; i < REPEATS; ++i) connected += lib.IniDev(HEADSET_VID, HEADSET_PID, ids.data(), &id_count) == 1;
        const uint8_t data[] = {0x41, 0x01};
        for (int i = 0; i < REPEATS; ++i) written += lib.Write(data, sizeof data) == 64;
    }
    EXPECT_EQ(connected, REPEATS);
    EXPECT_EQ(written, REPEATS);
    EXPECT_EQ(headset->received(1).size(), static_cast<std::size_t>(REPEATS));
    EXPECT_EQ(mapping_count("MURTELA_EXE_HID"), 2);  // the test's own view and the library's

    // Open now: the two routed interfaces and the channel handle. Under the
    // emulation each open node also holds a socket pair to its handler.
    const int open_now = before + 2 * DESCRIPTORS_PER_OPEN_NODE + 1;
    EXPECT_EQ(settled_descriptor_count(open_now), open_now);
    EXPECT_EQ(lib.ReleaseDev(), 1);
    EXPECT_EQ(settled_descriptor_count(before), before);
}

}  // namespace
