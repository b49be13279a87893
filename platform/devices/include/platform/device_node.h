// The device file behind a HID interface path, for messages that must name
// it to the user (who checks its rights with getfacl).
#pragma once

#include <string>

namespace platform {

// "/dev/hidraw3" for an interface path of hidraw3; any other text as it is.
std::wstring DeviceNodeOfInterfacePath(const std::wstring& path);

}  // namespace platform
