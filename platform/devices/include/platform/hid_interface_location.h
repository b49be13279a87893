// Where a HID interface path leads on this system, for a user who must find
// the device: its device node, and the USB device it belongs to (all HID
// interfaces of one headset share it; Windows calls this the container).
// Reading it needs no rights on the node.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct HidInterfaceLocation {
    std::string deviceNode;  // /dev/hidrawN
    std::string usbDevice;   // the USB device's sysfs path; empty when not on USB
};

// Nullopt for a path that is not an interface path of a present device.
std::optional<HidInterfaceLocation> LocateHidInterface(const std::wstring& interfacePath);

}  // namespace platform
