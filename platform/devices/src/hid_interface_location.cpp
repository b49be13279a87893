#include "platform/hid_interface_location.h"

#include <sys/stat.h>

#include "device_info_set.h"
#include "platform/hid_interface_list.h"

namespace platform {

std::optional<HidInterfaceLocation> LocateHidInterface(const std::wstring& interfacePath) {
    // A live set already holds the facts; else the node is looked up.
    auto hid = ListedInterface(interfacePath);
    if (!hid) {
        const auto node = DevnodeOfInterfacePath(interfacePath);
        struct stat st {};
        if (!node || ::stat(node->c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
        hid = DescribeHidraw(st.st_rdev);
    }
    if (!hid) return std::nullopt;
    return HidInterfaceLocation{hid->devnode, hid->usbDevice};
}

}  // namespace platform
