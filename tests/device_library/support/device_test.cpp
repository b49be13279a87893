/*
 * Gives the library tests zero-padded reports, a plugged simulated headset and a captured connect;
 * on teardown it releases the device inside a capture, keeping that output off the console.
 */
#include "device_test.h"

headset_sim::Report report(std::initializer_list<uint8_t> head) {
    headset_sim::Report r(head);
    r.resize(MURTELA_REPORT_SIZE, 0);
    return r;
}

DeviceTest::~DeviceTest() {
    OutputCapture quiet;
    lib.ReleaseDev();
}

headset_sim::Headset& DeviceTest::plug(headset_sim::Config config) {
    headset = std::make_unique<headset_sim::Headset>(bed, std::move(config));
    return *headset;
}

Call DeviceTest::connect() {
    return captured([&] { return lib.IniDev(HEADSET_VID, HEADSET_PID, ids.data(), &id_count); });
}
