// A device information set: the HID interfaces one scan listed. While a set
// lives, a handle opened on one of its paths takes the interface's facts from
// it, so a scan costs one udev enumeration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hid_interface_list.h"
#include "platform/kernel_object.h"

namespace platform {

class DeviceInfoSet : public KernelObject {
public:
    explicit DeviceInfoSet(std::vector<HidInterface> list);
    ~DeviceInfoSet() override;

    const std::vector<HidInterface> interfaces;
    const std::vector<std::wstring> paths;  // InterfacePath of each, in order
};

// The facts of the interface at `path` as a live set listed it, if any does.
std::optional<HidInterface> ListedInterface(const std::wstring& path);

}  // namespace platform
