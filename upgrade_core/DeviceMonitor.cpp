/*
 * Start subscribes to udev's events for USB devices, a Qt socket notifier calls Drain when the
 * socket is readable, and Drain turns the waiting events into handler calls. The creating thread
 * must run a Qt event loop, or no notice is delivered.
 */
#include "DeviceMonitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>
#include <vector>

std::unique_ptr<DeviceMonitor> DeviceMonitor::Start(std::function<void()> arrived, std::function<void()> removed) {
    udev* context = udev_new();
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    // The filter is set before receiving starts, so no other event gets in. "usb_device" leaves
    // out the events of a device's single interfaces, which would multiply the notices for one
    // plug.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
        return nullptr;
    }
    return std::unique_ptr<DeviceMonitor>(new DeviceMonitor(context, monitor, std::move(arrived), std::move(removed)));
}

DeviceMonitor::DeviceMonitor(udev* context, udev_monitor* monitor, std::function<void()> arrived,
                             std::function<void()> removed)
    : udev_(context),
      monitor_(monitor),
      arrived_(std::move(arrived)),
      removed_(std::move(removed)),
      notifier_(std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

DeviceMonitor::~DeviceMonitor() {
    // The notifier goes first, because releasing the monitor closes the socket it watches.
    notifier_.reset();
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
}

void DeviceMonitor::Drain() {
    // Everything the socket holds is read first, so that it never fills
    // while a handler runs; then the notices go out in order.
    std::vector<bool> arrivals;  // true: an arrival, false: a removal
    // The loop ends at the null returned when no event is waiting. Each device received is owned
    // here and must be released.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        if (action && std::strcmp(action, "add") == 0) arrivals.push_back(true);
        // Other actions, such as "change" or "bind", give no notice.
        if (action && std::strcmp(action, "remove") == 0) arrivals.push_back(false);
        udev_device_unref(device);
    }
    for (const bool arrival : arrivals) {
        const std::function<void()>& handler = arrival ? arrived_ : removed_;
        if (handler) handler();
    }
}
