/*
 * Reads the hidraw devices from libudev and spells their interface paths. ListPresentHidInterfaces
 * enumerates the subsystem and hands each device it can open to Describe, which climbs to the HID
 * and USB parents for the facts. InterfacePath works from the finished record alone, without udev.
 */
#include "platform/hid_interface_list.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// The parents that Describe fetches must not be wrapped in UdevPtr: they belong to the child
// device and are released with it.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

const wchar_t kPathPrefix[] = L"\\\\?\\hid#";
const wchar_t kHidClassSuffix[] = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The text is hexadecimal without a prefix: "0110" gives 0x0110. A null device or a missing
// attribute gives 0.
std::uint16_t HexAttribute(udev_device* device, const char* name) {
    const char* text = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return text ? static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16)) : 0;
}

// Describes one hidraw device; nullopt when it has no HID parent.
std::optional<HidInterface> Describe(udev_device* hidraw) {
    const char* devnode = udev_device_get_devnode(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!devnode || !hid) return std::nullopt;

    HidInterface result;
    // udev owns the texts it returns and frees them with the device, so the record takes copies.
    result.devnode = devnode;
    result.deviceNumber = udev_device_get_devnum(hidraw);
    // HID_ID=bus:vendor:product, each in hexadecimal.
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    // All three numbers must be there. 0003:00001A2B:00003C4D gives vendor 0x1a2b and product
    // 0x3c4d.
    if (!hidId || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3) return std::nullopt;
    result.vendorId = static_cast<std::uint16_t>(vendor);
    result.productId = static_cast<std::uint16_t>(product);

    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
    if (usbInterface) {
        const char* number = udev_device_get_sysattr_value(usbInterface, "bInterfaceNumber");
        if (number) result.interfaceNumber = static_cast<int>(std::strtol(number, nullptr, 16));
    }
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    if (usbDevice) {
        result.usbDevice = udev_device_get_syspath(usbDevice);
        if (const char* port = udev_device_get_sysname(usbDevice)) result.usbPort = port;
        if (const char* serial = udev_device_get_sysattr_value(usbDevice, "serial")) result.serial = serial;
        result.version = HexAttribute(usbDevice, "bcdDevice");
        if (const char* name = udev_device_get_sysattr_value(usbDevice, "product")) result.product = name;
    }
    return result;
}

}  // namespace

// Nullopt means that udev failed; with no device present the list is empty.
std::optional<std::vector<HidInterface>> ListPresentHidInterfaces() {
    UdevPtr<udev> u(udev_new());
    if (!u) return std::nullopt;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) return std::nullopt;
    udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return std::nullopt;

    std::vector<HidInterface> result;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        // A device unplugged since the scan can no longer be opened; it is skipped and the rest
        // are still listed.
        if (!device) continue;
        if (auto hid = Describe(device.get())) result.push_back(std::move(*hid));
    }
    return result;
}

std::wstring InterfacePath(const HidInterface& hid) {
    wchar_t ids[64];
    // Padded to four lowercase digits, so vendor 0x1a reads vid_001a.
    std::swprintf(ids, 64, L"vid_%04x&pid_%04x", hid.vendorId, hid.productId);
    std::wstring path = kPathPrefix;
    path += ids;
    // A negative number leaves the &mi_ part out; interface 10 gives &mi_0a.
    if (hid.interfaceNumber >= 0) {
        wchar_t mi[16];
        std::swprintf(mi, 16, L"&mi_%02x", hid.interfaceNumber);
        path += mi;
    }
    // /dev/hidraw3 gives hidraw3. Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    const std::string node = hid.devnode.substr(hid.devnode.rfind('/') + 1);
    path += L'#';
    path += std::wstring(node.begin(), node.end());
    path += kHidClassSuffix;
    return path;
}

}  // namespace platform
