// What a handle from CreateFileW points at: an open file descriptor.
#pragma once

#include <unistd.h>

#include "platform/kernel_object.h"

namespace platform {

class DeviceFile : public KernelObject {
public:
    explicit DeviceFile(int fd) : fd_(fd) {}
    ~DeviceFile() override { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace platform
