// What a handle from CreateFileW points at: an open file descriptor, and
// the interface's facts when a scan listed its path.
#pragma once

#include <unistd.h>

#include <optional>

#include "platform/hid_interface_list.h"
#include "platform/kernel_object.h"

namespace platform {

class DeviceFile : public KernelObject {
public:
    DeviceFile(int fd, std::optional<HidInterface> listed) : fd_(fd), listed_(std::move(listed)) {}
    ~DeviceFile() override { close(fd_); }
    int fd() const { return fd_; }
    const std::optional<HidInterface>& listed() const { return listed_; }

private:
    int fd_;
    std::optional<HidInterface> listed_;
};

}  // namespace platform
