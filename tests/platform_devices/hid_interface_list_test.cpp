// The present HID interfaces as udev lists them, against the simulated
// headset: the facts the upgrade core makes its headsets of, and the
// interface path the window's scan matches the configured ids in.
#include <gtest/gtest.h>

#include "headset_sim/headset.h"
#include "platform/hid_interface_list.h"

using namespace headset_sim;

TEST(HidInterfaceList, ListsEachInterfaceWithItsUsbDevicesFactsAndAWindowsStylePath) {
    TestBed bed;
    Config config;
    config.identity.vendor_id = 0x1A2B;
    config.identity.version = 0x00AB;
    Headset headset(bed, config);
    const auto interfaces = platform::ListPresentHidInterfaces();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u);
    for (const platform::HidInterface& hid : *interfaces) {
        EXPECT_EQ(hid.vendorId, 0x1A2B);
        EXPECT_EQ(hid.productId, 0x3C4D);
        EXPECT_EQ(hid.version, 0x00AB);
        EXPECT_EQ(hid.product.value_or(""), "Model 7");
        EXPECT_EQ(hid.serial, "MT7-000042");
        EXPECT_FALSE(hid.usbPort.empty());
        EXPECT_EQ(hid.usbDevice.substr(hid.usbDevice.rfind('/') + 1), hid.usbPort);
        const std::wstring path = platform::InterfacePath(hid);
        EXPECT_NE(path.find(L"vid_1a2b&pid_3c4d&mi_0"), std::wstring::npos) << "lowercase, as on Windows";
        const std::string node = hid.devnode.substr(hid.devnode.rfind('/') + 1);
        EXPECT_NE(path.find(L"#" + std::wstring(node.begin(), node.end()) + L"#"), std::wstring::npos);
    }
    EXPECT_EQ(interfaces->at(0).usbDevice, interfaces->at(1).usbDevice) << "one USB device";
    EXPECT_NE(interfaces->at(0).interfaceNumber, interfaces->at(1).interfaceNumber);
    headset.unplug();
    const auto after = platform::ListPresentHidInterfaces();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}
