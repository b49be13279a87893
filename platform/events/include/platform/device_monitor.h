// Notices of devices of one class that arrive and go, from a udev monitor,
// read on the thread that starts it, from its Qt event loop, when the
// monitor's socket is readable. The window's device notifications
// (RegisterDeviceNotificationW) and the command's arrivals and removals are
// both made of it.
//
// Each monitor has a udev context and a netlink socket of its own: under
// umockdev the socket is named after its descriptor number, which the tests
// hold for the listeners beside them, so no descriptor is shared or copied.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace platform {

enum class DeviceClass {
    kUsbDevice,  // a whole USB device: udev's "usb"/"usb_device"
    kDisk,       // a disk: udev's "block"/"disk"
};

struct DeviceNotice {
    bool arrived = false;  // else it went
    std::string syspath;   // the udev device's sysfs path
};

class DeviceMonitor {
public:
    using Handler = std::function<void(const DeviceNotice&)>;

    // Watches from now on. Null when udev's monitor cannot be made. The
    // handler may run a nested event loop, and may end the monitor.
    static std::unique_ptr<DeviceMonitor> Start(DeviceClass devices, Handler handler);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

private:
    DeviceMonitor(udev* context, udev_monitor* monitor, Handler handler);
    void Drain();
    void Deliver();

    udev* udev_;
    udev_monitor* monitor_;
    Handler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Notices read but not yet delivered; past the bound the oldest are dropped.
    static constexpr std::size_t kMostPending = 1024;
    std::deque<DeviceNotice> pending_;
    bool delivering_ = false;
    bool* ended_ = nullptr;  // set while delivering: tells Deliver that the handler ended the monitor
};

}  // namespace platform
