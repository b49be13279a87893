// What the headsets of a test bed share: the umockdev test bed and the
// counters that keep device names unique, as a kernel does.
#pragma once

#include <umockdev.h>

#include <atomic>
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
    std::thread namer;
    int namer_inotify = -1;
    int namer_stop = -1;
    void start_namer(const std::string& root);
    void stop_namer();

    void uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(bed, syspath.c_str(), action);
    }
};

}  // namespace headset_sim
