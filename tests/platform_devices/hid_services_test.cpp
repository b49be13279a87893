// The SetupAPI and HID calls of the layer against the simulated headset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headset_sim/headset.h"
#include "platform/kernel_object.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"
#include "platform/win32_hid.h"
#include "platform/win32_setupapi.h"

using namespace headset_sim;

namespace {

// Drives the layer's SetupAPI and HID calls the way a Windows program would, against a headset
// simulated in a test bed. Each test builds a TestBed first and then a Headset on it, scans for
// interfaces, takes a path from the scan and opens it with CreateFileW. This helper runs a whole
// scan and closes its set before returning, so its paths outlive the scan. Tests that need a scan
// still open use ScanWithFirstInterface and destroy the set themselves. Failures are read through
// GetLastError straight after the failed open.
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
    // The simulated headset presents two HID interfaces, each listed as a device of its own.
    ASSERT_EQ(paths.size(), 2u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_NE(paths[i].find(L"vid_1a2b&pid_3c4d"), std::wstring::npos) << "lowercase, as on Windows";
        // The id must come after a prefix, not at the start. npos would pass this too, but the
        // check above has ruled it out.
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
        // Filled with x so that the terminator can only come from the call. The size passed is in
        // bytes: room for four wide characters, so "Model 7" becomes three letters and a
        // terminator.
        WCHAR tiny[4] = {L'x', L'x', L'x', L'x'};
        EXPECT_TRUE(HidD_GetProductString(h, tiny, sizeof tiny));
        EXPECT_EQ(std::wstring(tiny), L"Mod") << "cut to the buffer, terminated";
        EXPECT_TRUE(CloseHandle(h));
    }
    headset.unplug();
    // With nothing plugged in, the scan must still give a valid set, as InterfacePaths checks;
    // only its enumeration is empty.
    EXPECT_TRUE(InterfacePaths().empty());
}

// A scan of the present HID interfaces, its first interface in `data`; the
// set stays open.
HDEVINFO ScanWithFirstInterface(SP_DEVICE_INTERFACE_DATA& data) {
    // The caller fills in the size member of `data` beforehand and destroys the returned set.
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &data));
    return set;
}

// Nothing is checked here, so a test can expect a failed open and read GetLastError itself.
HANDLE Open(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

std::wstring ProductString(HANDLE h) {
    WCHAR product[64] = {};
    EXPECT_TRUE(HidD_GetProductString(h, product, sizeof product));
    return product;
}

// Renames the USB device in the test bed's sysfs, behind any scan's back.
void RenameProduct(const TestBed& bed, const std::string& name) {
    namespace fs = std::filesystem;
    // Rewrites every regular file named product below sys/devices, so with several USB devices in
    // the bed all of them would get the name.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(bed.root()) / "sys" / "devices"))
        if (entry.path().filename() == "product" && entry.is_regular_file()) std::ofstream(entry.path()) << name;
}

TEST(HidServices, AHandleCarriesTheFactsOfTheScanThatListedItsPath) {
    TestBed bed;
    Headset headset(bed);
    SP_DEVICE_INTERFACE_DATA data{28, {}, 0, 0};
    HDEVINFO set = ScanWithFirstInterface(data);
    alignas(8) unsigned char buffer[1024];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, nullptr, nullptr));
    const std::wstring path = detail->DevicePath;
    // Renaming after the scan but before the open makes the two sources disagree: the open set
    // still says "Model 7", sysfs says "Renamed".
    RenameProduct(bed, "Renamed");

    HANDLE listed = Open(path);
    ASSERT_NE(listed, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ProductString(listed), L"Model 7") << "the scan's facts, not a second look-up";
    CloseHandle(listed);

    // From here no open set lists the path, so the same open has to take its facts from sysfs.
    SetupDiDestroyDeviceInfoList(set);
    HANDLE unlisted = Open(path);
    ASSERT_NE(unlisted, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ProductString(unlisted), L"Renamed") << "no scan lists the path any more: looked up";
    CloseHandle(unlisted);
}

// What CreateFileW says when it cannot open: the cause a caller can name.
TEST(HidServices, AFailedOpenTellsNoPermissionFromGoneFromOtherCauses) {
    TestBed bed;
    Headset headset(bed);
    // Taken while the headset is plugged in, as no scan lists the path after the unplug below.
    const std::wstring path = InterfacePaths().at(0);

    // Only root can switch to another user, so this part is skipped for everyone else.
    if (::geteuid() == 0) {
        // A user without rights on the file (a child drops to "nobody").
        const std::string ownerOnly = ::testing::TempDir() + "owner_only_" + std::to_string(::getpid());
        std::ofstream(ownerOnly) << "x";
        ASSERT_EQ(::chmod(ownerOnly.c_str(), 0600), 0);
        pid_t child = ::fork();
        // The child leaves through _exit, so it neither runs the destructors of the bed and
        // headset it shares with the parent nor continues the test run. Its exit status carries
        // the result: 0 for the expected error, 1 for any other outcome, 2 if the user could not
        // be switched.
        if (child == 0) {
            if (::seteuid(65534) != 0) ::_exit(2);
            ::_exit(Open(std::wstring(ownerOnly.begin(), ownerOnly.end())) == INVALID_HANDLE_VALUE &&
                            GetLastError() == ERROR_ACCESS_DENIED
                        ? 0
                        : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::remove(ownerOnly.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no permission: ERROR_ACCESS_DENIED";
    }

    // Opening a directory for writing fails with EISDIR even for root, so this check needs no
    // particular user.
    EXPECT_EQ(CreateFileW(L"/", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::ErrnoOfError(GetLastError()), EISDIR) << "another cause keeps its errno";

    headset.unplug();
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HidServices, APathThatDoesNotFitIsRefusedWithTheSizeNeeded) {
    TestBed bed;
    Headset headset(bed);
    SP_DEVICE_INTERFACE_DATA data{28, {}, 0, 0};
    HDEVINFO set = ScanWithFirstInterface(data);
    // Deliberately too small for the header and an interface path; the call must fail and still
    // report the size needed.
    alignas(8) unsigned char buffer[64];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, &required, nullptr));
    EXPECT_GT(required, sizeof buffer);
    SP_DEVINFO_DATA info{28, {}, 0, 0};
    // Indexes start at 0, so 2 is the first one past the end.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 2, &info)) << "two devices in the set";
    SetupDiDestroyDeviceInfoList(set);
}

TEST(HidServices, OnlyHidrawNodesAreReachableThroughInterfacePaths) {
    TestBed bed;
    Headset headset(bed);
    // Each path has the usual form except for its node part: one climbs out at once, one starts as
    // hidraw0 and then leaves it, and one lacks the number.
    const wchar_t* refused[] = {
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#../../etc/passwd#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#hidraw0/../sda#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        L"\\\\?\\hid#vid_1a2b&pid_3c4d#hidraw#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    };
    for (const wchar_t* path : refused) {
        // Asks for read access only, so a failure cannot be put down to missing write permission.
        HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << std::string(path, path + std::wcslen(path));
    }
}

}  // namespace
