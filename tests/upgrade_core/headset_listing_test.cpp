// Which HID interfaces make which headset, and the configured ids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceId.h"
#include "HeadsetListing.h"

// Checks how HID interfaces are grouped into headsets, how configured id texts become a DeviceId,
// and when a session counts as being at the seat. GroupHeadsets gets hand-made interfaces whose
// nodes are plain files, so no device is needed, while AtTheSeat is driven through environment
// variables. This printer stands outside the unnamed namespace because GoogleTest finds it by
// argument-dependent lookup, in the namespace of DeviceId.
void PrintTo(const DeviceId& id, std::ostream* os) { *os << id.Text(); }

namespace {

constexpr DeviceId kId{0x1a2b, 0x3c4d};

// Port and serial are derived from the last part of the USB path: ".../usb1/1-3" gives port "1-3"
// and serial "S1-3". Interfaces with the same usbDevice therefore agree on both.
platform::HidInterface Interface(const std::string& node, DeviceId id, const std::string& usbDevice) {
    platform::HidInterface hid;
    hid.devnode = node;
    hid.vendorId = id.vid;
    hid.productId = id.pid;
    hid.version = 0x100;
    hid.product = "Q7";
    hid.usbDevice = usbDevice;
    hid.usbPort = usbDevice.substr(usbDevice.rfind('/') + 1);
    hid.serial = "S" + hid.usbPort;
    return hid;
}

// The nodes are files of the test's own, which this user can open; one is
// missing.
TEST(GroupHeadsets, MakesOneHeadsetPerUsbDeviceOfTheConfiguredIds) {
    // The process id keeps runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("headset_listing_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string a = folder / "hidraw3", b = folder / "hidraw4", other = folder / "hidraw5",
                      missing = folder / "hidraw9";
    // Creates empty files for three nodes; `missing` is left out on purpose so that opening it
    // fails with ENOENT.
    for (const std::string& node : {a, b, other}) std::ofstream{node};

    const std::string usb = "/sys/devices/pci0000:00/usb1/";
    // The two interfaces on 1-3 are first and last, so grouping has to go by USB device and not by
    // neighbours in the list. The expected headsets follow the order in which their devices first
    // appear.
    const std::vector<platform::HidInterface> interfaces = {
        Interface(a, kId, usb + "1-3"),
        Interface(other, DeviceId{kId.pid, kId.vid}, usb + "1-4"),  // the ids swapped
        Interface(other, DeviceId{kId.vid, 0x3c4e}, usb + "1-5"),
        Interface(missing, kId, usb + "1-6"),
        Interface(b, kId, usb + "1-3"),  // the first one's second interface
    };
    const std::vector<Headset> headsets = GroupHeadsets(kId, interfaces);
    // The files may go now: the checks below rely on what GroupHeadsets recorded about access, not
    // on a new look at the nodes.
    std::filesystem::remove_all(folder);

    ASSERT_EQ(headsets.size(), 2u);
    const Headset& first = headsets[0];
    EXPECT_EQ(first.id, kId);
    EXPECT_EQ(first.nodes, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(first.Accessible());
    EXPECT_EQ(first.port, "1-3");
    EXPECT_EQ(first.serial, "S1-3");
    EXPECT_EQ(first.product, "Q7");
    EXPECT_EQ(first.VersionText(), "V_100");

    const Headset& second = headsets[1];
    EXPECT_EQ(second.nodes, (std::vector<std::string>{missing}));
    EXPECT_EQ(second.port, "1-6");
    EXPECT_EQ(second.serial, "S1-6");
    ASSERT_EQ(second.problems.size(), 1u);
    EXPECT_EQ(second.problems[0].node, missing);
    EXPECT_EQ(second.problems[0].error, ENOENT);
    EXPECT_EQ(second.Reason(), missing + " is gone");
}

struct IdCase {
    const wchar_t* vid;
    const wchar_t* pid;
    std::optional<DeviceId> id;
};
// Copies each wide character into a char, which is enough for the ASCII texts used here.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << '"' << std::string(c.vid, c.vid + wcslen(c.vid)) << "\" \"" << std::string(c.pid, c.pid + wcslen(c.pid))
        << '"';
}

class IdOfTexts : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdOfTexts, IsTheIdConnectUsesOrNoneForAnIdOfZero) {
    EXPECT_EQ(DeviceIdOfTexts(GetParam().vid, GetParam().pid), GetParam().id);
}

// An "0x" prefix and capitals are accepted here, although ConfigurationProblem objects to them. An
// empty text counts as 0 and gives no id, and 0x10000 cut to 16 bits is 0 as well.
INSTANTIATE_TEST_SUITE_P(Texts, IdOfTexts,
                         ::testing::Values(IdCase{L"1a2b", L"3c4d", kId}, IdCase{L"0x1A2B", L"3C4D", kId},
                                           IdCase{L"0", L"3c4d", std::nullopt}, IdCase{L"1a2b", L"", std::nullopt},
                                           // The low 16 bits are 0: every HID device.
                                           IdCase{L"10000", L"3c4d", std::nullopt}));

// The udev rule gives the nodes to the user at the seat only.
TEST(AtTheSeat, IsASessionWithASeatNotLoggedInOverSsh) {
    const struct {
        const char* seat;  // XDG_SEAT, or null for none
        const char* ssh;   // SSH_CONNECTION, or null for none
        bool atTheSeat;
    } cases[] = {
        {"seat0", nullptr, true},                          // a desktop or a text console at the machine
        {"seat0", "192.0.2.1 50000 192.0.2.2 22", false},  // logged in over ssh
        {nullptr, nullptr, false},                         // a session without a seat
        {"", nullptr, false},
        {"seat0", "", true},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed for every case, so nothing carries over from the case
        // before. Null removes the variable, while "" sets it empty: an empty seat is no seat, and
        // an empty SSH_CONNECTION is no ssh login.
        for (const auto& [name, value] : {std::pair{"XDG_SEAT", c.seat}, std::pair{"SSH_CONNECTION", c.ssh}})
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        EXPECT_EQ(AtTheSeat(), c.atTheSeat) << (c.seat ? c.seat : "no seat") << ", " << (c.ssh ? c.ssh : "no ssh");
    }
}

TEST(DeviceId, TextIsFourLowerCaseHexDigitsEach) {
    EXPECT_EQ(kId.Text(), "1a2b:3c4d");
    EXPECT_EQ((DeviceId{0xab, 0x1}).Text(), "00ab:0001");
}

}  // namespace
