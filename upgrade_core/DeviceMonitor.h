// Notices of USB devices that arrive and go, for a program on Qt Core: a
// udev monitor of whole USB devices, read on the thread that made it when
// its socket is readable (no widget, no window). The session wants only
// "something arrived" and "something went": it scans for itself.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

class DeviceMonitor {
public:
    // Watches from now on; the handlers run on this thread's event loop and
    // must not end the monitor. Null when udev's monitor cannot be made.
    static std::unique_ptr<DeviceMonitor> Start(std::function<void()> arrived, std::function<void()> removed);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

private:
    DeviceMonitor(udev* context, udev_monitor* monitor, std::function<void()> arrived, std::function<void()> removed);
    void Drain();

    udev* udev_;
    udev_monitor* monitor_;
    std::function<void()> arrived_;
    std::function<void()> removed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
