/*
 * Gives the node an interface path leads to, and returns any other path unchanged.
 */
#include "platform/device_node.h"

#include "platform/hid_interface_list.h"

namespace platform {

std::wstring DeviceNodeOfInterfacePath(const std::wstring& path) {
    const auto node = DevnodeOfInterfacePath(path);
    return node ? std::wstring(node->begin(), node->end()) : path;
}

}  // namespace platform
