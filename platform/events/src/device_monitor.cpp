#include "platform/device_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>
#include <optional>

namespace platform {
namespace {

struct UdevNames {
    const char* subsystem;
    const char* devtype;
};

UdevNames UdevNamesOf(DeviceClass devices) {
    switch (devices) {
        case DeviceClass::kUsbDevice:
            return {"usb", "usb_device"};
        case DeviceClass::kDisk:
            return {"block", "disk"};
    }
    return {"usb", "usb_device"};
}

// Arrivals and removals only: udev's other actions (change, bind, ...) are
// no news to a watcher of devices present.
std::optional<DeviceNotice> NoticeOf(udev_device* device) {
    const char* action = udev_device_get_action(device);
    DeviceNotice notice;
    if (action && std::strcmp(action, "add") == 0)
        notice.arrived = true;
    else if (!action || std::strcmp(action, "remove") != 0)
        return std::nullopt;
    const char* syspath = udev_device_get_syspath(device);
    notice.syspath = syspath ? syspath : "";
    return notice;
}

}  // namespace

std::unique_ptr<DeviceMonitor> DeviceMonitor::Start(DeviceClass devices, Handler handler) {
    const UdevNames names = UdevNamesOf(devices);
    udev* context = udev_new();
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, names.subsystem, names.devtype) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
        return nullptr;
    }
    return std::unique_ptr<DeviceMonitor>(new DeviceMonitor(context, monitor, std::move(handler)));
}

DeviceMonitor::DeviceMonitor(udev* context, udev_monitor* monitor, Handler handler)
    : udev_(context),
      monitor_(monitor),
      handler_(std::move(handler)),
      notifier_(std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

DeviceMonitor::~DeviceMonitor() {
    if (ended_) *ended_ = true;
    notifier_.reset();
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
}

// Reads every event the socket holds, then delivers them one at a time. A
// handler may run a nested event loop (a message box): events that come
// meanwhile are read at once, so that a box left open cannot let the socket
// overflow and lose events, and are delivered in order when it returns.
void DeviceMonitor::Drain() {
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        if (std::optional<DeviceNotice> notice = NoticeOf(device)) {
            if (pending_.size() == kMostPending) pending_.pop_front();
            pending_.push_back(std::move(*notice));
        }
        udev_device_unref(device);
    }
    if (!delivering_) Deliver();
}

void DeviceMonitor::Deliver() {
    bool ended = false;
    ended_ = &ended;
    delivering_ = true;
    while (!pending_.empty()) {
        const DeviceNotice notice = std::move(pending_.front());
        pending_.pop_front();
        // A copy: the handler may end the monitor, and the handler with it.
        const Handler handler = handler_;
        if (handler) handler(notice);
        if (ended) return;
    }
    delivering_ = false;
    ended_ = nullptr;
}

}  // namespace platform
