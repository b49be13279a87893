// What the headsets of a test bed share: the umockdev test bed and the
// counters that keep device names unique, as a kernel does.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <string>

#include "headset_sim/headset.h"

namespace headset_sim {

struct TestBed::Impl {
    UMockdevTestbed* bed = nullptr;
    std::atomic<int> next_usb_port{1};
    std::atomic<int> next_hid{1};
    std::atomic<int> next_hidraw{0};

    void uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(bed, syspath.c_str(), action);
    }
};

}  // namespace headset_sim
