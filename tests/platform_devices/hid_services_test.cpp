// The SetupAPI and HID calls of the layer against the simulated headset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headset_sim/headset.h"
#include "platform/kernel_object.h"
#include "platform/win32_file.h"
#include "platform/win32_hid.h"
#include "platform/win32_setupapi.h"

using namespace headset_sim;

namespace {

std::vector<std::wstring> InterfacePaths() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> paths;
    alignas(8) unsigned char buffer[1024];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    detail->cbSize = 6;
    SP_DEVINFO_DATA info{28, {}, 0, 0};
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        SP_DEVICE_INTERFACE_DATA data{28, {}, 0, 0};
        EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data));
        DWORD required = 0;
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, &required, nullptr));
        paths.push_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

TEST(HidServices, ListsTheHeadsetsInterfacesWithWindowsStylePaths) {
    TestBed bed;
    Config config;
    config.identity.vendor_id = 0x1A2B;
    config.identity.version = 0x00AB;
    Headset headset(bed, config);
    auto paths = InterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_NE(paths[i].find(L"vid_1a2b&pid_3c4d"), std::wstring::npos) << "lowercase, as on Windows";
        EXPECT_GT(paths[i].find(L"vid_1a2b"), 0u);
        HANDLE h = CreateFileW(paths[i].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        HIDD_ATTRIBUTES attributes{12, 0, 0, 0};
        EXPECT_TRUE(HidD_GetAttributes(h, &attributes));
        EXPECT_EQ(attributes.VendorID, 0x1A2B);
        EXPECT_EQ(attributes.ProductID, 0x3C4D);
        EXPECT_EQ(attributes.VersionNumber, 0x00AB);
        WCHAR product[64] = {};
        EXPECT_TRUE(HidD_GetProductString(h, product, sizeof product));
        EXPECT_EQ(std::wstring(product), L"Model 7");
        WCHAR tiny[4] = {L'x', L'x', L'x', L'x'};
        EXPECT_TRUE(HidD_GetProductString(h, tiny, sizeof tiny));
        EXPECT_EQ(std::wstring(tiny), L"Mod") << "cut to the buffer, terminated";
        EXPECT_TRUE(CloseHandle(h));
    }
    headset.unplug();
    EXPECT_TRUE(InterfacePaths().empty());
}

TEST(HidServices, APathThatDoesNotFitIsRefusedWithTheSizeNeeded) {
    TestBed bed;
    Headset headset(bed);
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{28, {}, 0, 0};
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
    alignas(8) unsigned char buffer[64];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, &required, nullptr));
    EXPECT_GT(required, sizeof buffer);
    SP_DEVINFO_DATA info{28, {}, 0, 0};
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 2, &info)) << "two devices in the set";
    SetupDiDestroyDeviceInfoList(set);
}

TEST(HidServices, OnlyHidrawNodesAreReachableThroughInterfacePaths) {
    TestBed bed;
    Headset headset(bed);
    const wchar_t* refused[] = {
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#../../etc/passwd#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#hidraw0/../sda#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#hidraw#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    };
    for (const wchar_t* path : refused) {
        HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << std::string(path, path + std::wcslen(path));
    }
}

}  // namespace
