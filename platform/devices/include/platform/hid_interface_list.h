// The present HID interfaces, read from udev: what the upgrade core lists
// headsets from.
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

// \\?\hid#vid_xxxx&pid_xxxx[&mi_xx]#hidrawN#{hid class guid}: the text the
// window's scan looks for the configured ids in, as configuration files
// written for that test expect.
std::wstring InterfacePath(const HidInterface& hid);

}  // namespace platform
