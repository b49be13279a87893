// MurtelaHID_IniDev: the route table from the headset's descriptors, the
// session-start report, and the result codes with their channel texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "device_test.h"
#include "gbk.h"

using namespace headset_sim;

namespace {

using Ids = std::vector<uint8_t>;

Ids routes_of(const std::array<uint8_t, MURTELA_MAX_ROUTES>& ids, uint8_t count) {
    return Ids(ids.begin(), ids.begin() + count);
}

struct OrderCase {
    const char* name;
    std::vector<Interface> interfaces;
    std::size_t command_interface;
};

class InterfaceOrder : public DeviceTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(InterfaceOrder, GivesTheTableInEnumerationOrderAndStartsTheSession) {
    Headset& device = plug({.interfaces = GetParam().interfaces});
    const Call call = connect();

    EXPECT_EQ(call.result, 1);
    Ids expected;
    for (const Interface& i : GetParam().interfaces) expected.push_back(i.report_id);
    EXPECT_EQ(routes_of(ids, id_count), expected);
    EXPECT_EQ(device.received(GetParam().command_interface), std::vector<Report>{report({0x55, 0x57})});
    EXPECT_TRUE(device.received(1 - GetParam().command_interface).empty());
    EXPECT_EQ(channel->text(), "MurtelaHID_IniDev:Success\n");
    EXPECT_TRUE(in_order(
        call.console,
        {"vid:1a2b pid:3c4d  path: /dev/hidraw", gbk("检索hid报告端口：\n"), gbk("\n  设备0 报告描述符 /dev/hidraw"),
         gbk("(共 "), gbk("\n  设备1 报告描述符 "), "Manufacturer String: Murtela\n", "Product String: Model 7\n",
         "Serial Number String: (77) MT7-000042\n", "  Report Descriptor: (",
         "Indexed String 1: ", "\n g_mainhandle: ", "vid:1a2b pid:3c4d  path: ", "MurtelaHID_IniDev:Success\n"}))
        << call.console;
}

INSTANTIATE_TEST_SUITE_P(DeviceSession, InterfaceOrder,
                         ::testing::Values(OrderCase{"CommandFirst", {{0x55}, {0x41}}, 0},
                                           OrderCase{"DataFirst", {{0x41}, {0x55}}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Headsets whose descriptors are not the plain two-interface pair.
struct DescriptorCase {
    const char* name;
    std::vector<Interface> interfaces;
    int32_t result;
    Ids routes;
    const char* channel_text;
    const char* error_line;  // one of kErrorLines printed on the way, or "" for none
};

// What the scan prints about a descriptor it cannot use.
const char* const kErrorLines[] = {"error hid descriptor\n", "error getting: "};

const DescriptorCase kDescriptorCases[] = {
    {"OnlyTheCommandRole", {{0x55}}, -3, {0x55}, "MurtelaHID_IniDev:get report 0x55 or 0x41 fail\n\n", ""},
    {"OnlyTheDataRole", {{0x41}}, -3, {0x41}, "MurtelaHID_IniDev:get report 0x55 or 0x41 fail\n\n", ""},
    {"ByteInsideItemDataCounts",
     {{0x77, Descriptor::ByteInData, 0x55}, {0x41}},
     1,
     {0x55, 0x41},
     "MurtelaHID_IniDev:Success\n",
     ""},
    {"DescriptorEndingIn0x85",
     {{0x55}, {0x41, Descriptor::EndsIn0x85}},
     -3,
     {0x55},
     "MurtelaHID_IniDev:Enumeration failure\n\n",
     "error hid descriptor\n"},
    {"UnreadableDescriptorIsPassedOver",
     {{0x55}, {0x33, Descriptor::Unreadable}, {0x41}},
     1,
     {0x55, 0x41},
     "MurtelaHID_IniDev:Success\n",
     "error getting: "},
    {"InterfaceWithoutReportId",
     {{0x55}, {0x00, Descriptor::WithoutReportId}, {0x41}},
     1,
     {0x55, 0x41},
     "MurtelaHID_IniDev:Success\n",
     ""},
    {"DuplicateReportIds", {{0x55}, {0x41}, {0x41}}, 1, {0x55, 0x41, 0x41}, "MurtelaHID_IniDev:Success\n", ""},
};

class Descriptors : public DeviceTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(Descriptors, GiveTheirRoutesAndResult) {
    const DescriptorCase& c = GetParam();
    Headset& device = plug({.interfaces = c.interfaces});
    const Call call = connect();

    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(routes_of(ids, id_count), c.routes);
    EXPECT_EQ(channel->text(), c.channel_text);
    for (const char* line : kErrorLines)
        EXPECT_EQ(call.console.find(line) != std::string::npos, line == std::string(c.error_line)) << call.console;
    // The session-start report goes only where the first 0x55 route points.
    const bool started = c.result == 1;
    EXPECT_EQ(device.received(0).size(), started ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(DeviceSession, Descriptors, ::testing::ValuesIn(kDescriptorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, NoDeviceLeavesTheCallersBuffersUntouched) {
    plug();
    ids.fill(0xEE);
    id_count = 0xEE;
    const Call call = captured([&] { return lib.IniDev(HEADSET_VID, 0x9999, ids.data(), &id_count); });
    EXPECT_EQ(call.result, -2);
    EXPECT_EQ(channel->text(), "MurtelaHID_IniDev:Enumeration failure\n\n");
    EXPECT_EQ(id_count, 0xEE);
    for (uint8_t id : ids) EXPECT_EQ(id, 0xEE);
}

TEST_F(DeviceTest, AFailedSessionStartWriteIsReported) {
    plug({.script = {.failing_writes = {1}}});
    const Call call = connect();
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(channel->text(), "MurtelaHID_IniDev:write data fail\n\n");
    EXPECT_TRUE(in_order(call.console, {"Unable to write()/2: ", "MurtelaHID_IniDev:write data fail\n\n"}));
}

// A null out-pointer is refused before the channel is opened, so its text
// reaches the channel only once an earlier call has opened it.
TEST_F(DeviceTest, NullOutPointersAreRefused) {
    plug();
    const Call before = captured([&] { return lib.IniDev(HEADSET_VID, HEADSET_PID, nullptr, &id_count); });
    EXPECT_EQ(before.result, -1);
    EXPECT_EQ(channel->text(), "");
    EXPECT_EQ(before.console.rfind("MurtelaHID_IniDev:reportid:(nil) or reportidnum:0x", 0), 0u);

    ASSERT_EQ(connect().result, 1);
    const Call after = captured([&] { return lib.IniDev(HEADSET_VID, HEADSET_PID, ids.data(), nullptr); });
    EXPECT_EQ(after.result, -1);
    EXPECT_EQ(channel->text(), after.console);
    EXPECT_NE(after.console.find(" or reportidnum:(nil) fail\n\n"), std::string::npos);
}

// Beyond twenty routes nothing is recorded and nothing is written past the
// table or the caller's twenty bytes.
TEST_F(DeviceTest, MoreThanTwentyRoutesAreNotRecorded) {
    Config config;
    config.interfaces = {{0x55}, {0x41}};
    for (uint8_t id = 1; id <= 20; ++id) config.interfaces.push_back({id});
    plug(config);

    struct {
        std::array<uint8_t, MURTELA_MAX_ROUTES> ids;
        std::array<uint8_t, 16> guard;
    } buffer;
    buffer.guard.fill(0xEE);
    const Call call = captured([&] { return lib.IniDev(HEADSET_VID, HEADSET_PID, buffer.ids.data(), &id_count); });

    EXPECT_EQ(call.result, 1);
    ASSERT_EQ(id_count, MURTELA_MAX_ROUTES);
    for (uint8_t b : buffer.guard) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(occurrences(call.console, "not recorded\n"), 2);

    // Twenty distinct IDs of the headset's in enumeration order (sysfs order,
    // not the configured one); the two left over have no route.
    std::set<uint8_t> unrecorded;
    for (const Interface& i : config.interfaces) unrecorded.insert(i.report_id);
    for (uint8_t id : buffer.ids) EXPECT_EQ(unrecorded.erase(id), 1u) << int(id);
    ASSERT_EQ(unrecorded.size(), 2u);
    for (uint8_t id : unrecorded) {
        const uint8_t data[] = {id};
        EXPECT_EQ(captured([&] { return lib.Write(data, 1); }).result, -3) << int(id);
    }
}

TEST_F(DeviceTest, TheChannelIsOptionalAndItsOpeningGoesToTheDebugOutput) {
    plug();
    setenv("QELVARO_DEBUG", "1", 1);
    std::string with_channel, without_channel;
    {
        OutputCapture err(stderr);
        EXPECT_EQ(connect().result, 1);
        with_channel = err.text();
    }
    // The channel lives while any handle to it is open: the library lets go
    // of its own, then the program's closes.
    lib.ReleaseDev();
    channel.reset();
    {
        OutputCapture err(stderr);
        EXPECT_EQ(connect().result, 1);
        without_channel = err.text();
    }
    unsetenv("QELVARO_DEBUG");
    EXPECT_TRUE(in_order(with_channel, {"OpenFileMapping pMem Success\n", "MurtelaHID_IniDev:Success\n"}));
    EXPECT_TRUE(in_order(without_channel, {"OpenFileMapping hMem Fail\n", "MurtelaHID_IniDev:Success\n"}));
}

// A block that the tool created but never sized would fault on the first
// copy; a block of another user's could be read or written by its owner.
// The library maps neither.
struct ForeignChannelCase {
    const char* what;
    off_t size;
    uid_t owner;  // 0: the test's own user
    const char* debug_line;
};
void PrintTo(const ForeignChannelCase& c, std::ostream* os) { *os << c.what; }

class ForeignChannel : public DeviceTest, public ::testing::WithParamInterface<ForeignChannelCase> {};

TEST_P(ForeignChannel, IsNotMapped) {
    const ForeignChannelCase& c = GetParam();
    if (c.owner != 0 && geteuid() != 0) GTEST_SKIP() << "making another user's object needs root";
    plug();
    channel.reset();
    const int fd = shm_open(status_channel_object().c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    if (c.owner != 0) {
        ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
    }
    // Held as its maker holds it while it runs: another program of this
    // user making its own channel meanwhile removes only the channels no
    // process holds.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    setenv("QELVARO_DEBUG", "1", 1);
    std::string debug;
    int32_t result;
    {
        OutputCapture err(stderr);
        result = connect().result;
        debug = err.text();
    }
    unsetenv("QELVARO_DEBUG");
    remove_status_channel();
    close(fd);
    EXPECT_EQ(result, 1);
    EXPECT_NE(debug.find(c.debug_line), std::string::npos) << debug;
}

INSTANTIATE_TEST_SUITE_P(Channels, ForeignChannel,
                         ::testing::Values(ForeignChannelCase{"unsized", 0, 0, "OpenFileMapping pMem Fail\n"},
                                           ForeignChannelCase{"another_users", MURTELA_STATUS_CHANNEL_SIZE, 4242,
                                                              "OpenFileMapping hMem Fail\n"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
