// What the headsets of a test bed share: the umockdev test bed and the
// counters that keep device names unique, as a kernel does.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "headset_sim/headset.h"

namespace headset_sim {

struct TestBed::Impl {
    UMockdevTestbed* bed = nullptr;
    std::atomic<int> next_usb_port{1};
    std::atomic<int> next_hid{1};
    std::atomic<int> next_hidraw{0};
    // umockdev names each listener's socket "event<descriptor number>" in
    // the bed's folder, which every process beside the bed shares: a later
    // listener of another process with the same number would take the name
    // over, and the earlier one would never get a notice again (a real
    // kernel has no such names). This thread gives each new socket a name
    // of its own at once, which nobody else can take.
    // A socket is never renamed while a notice is being sent: umockdev's
    // sender lists the sockets and then connects to each by name, and a
    // name changed in between loses that listener the notice.
    std::thread namer;
    int namer_inotify = -1;
    int namer_stop = -1;
    std::mutex sending;
    void start_namer(const std::string& root);
    void stop_namer();

    void uevent(const std::string& syspath, const char* action) {
        std::lock_guard lock(sending);
        umockdev_testbed_uevent(bed, syspath.c_str(), action);
    }
    // Adds a device to the bed, which sends its "add" notice.
    gchar* add_device(const gchar* subsystem, const gchar* name, const gchar* parent, gchar** attributes,
                      gchar** properties) {
        std::lock_guard lock(sending);
        return umockdev_testbed_add_devicev(bed, subsystem, name, parent, attributes, properties);
    }
};

}  // namespace headset_sim
