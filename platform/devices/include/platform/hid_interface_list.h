// The present HID interfaces, read from udev: what the SetupAPI and HID
// calls of the layer report, and what the upgrade core lists headsets from.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HidInterface {
    std::string devnode;     // /dev/hidrawN
    dev_t deviceNumber = 0;  // of the hidraw character device
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;           // the USB device's bcdDevice
    int interfaceNumber = -1;            // -1 when not on a USB interface
    std::optional<std::string> product;  // UTF-8, when the device has one
    std::string usbDevice;               // the USB device's sysfs path; empty when not on USB
    std::string usbPort;                 // the USB device's kernel name ("1-3.2"); empty when not on USB
    std::string serial;                  // the USB device's serial number; empty when it has none
};

// Nullopt when udev cannot be read.
std::optional<std::vector<HidInterface>> ListPresentHidInterfaces();
// The interface of a hidraw character device number, if present.
std::optional<HidInterface> DescribeHidraw(dev_t deviceNumber);

// \\?\hid#vid_xxxx&pid_xxxx[&mi_xx]#hidrawN#{hid class guid}
std::wstring InterfacePath(const HidInterface& hid);
// /dev/hidrawN of an interface path; nullopt for any other text.
std::optional<std::string> DevnodeOfInterfacePath(const std::wstring& path);

}  // namespace platform
