/*
 * Opens each interface hidapi lists for the headset's vendor and product, prints what it finds,
 * and keeps the first one whose leading report ID is 0x55. Over that one it sends a 64-byte
 * request and waits up to a second for the answer. The result is 0 only if the whole exchange
 * succeeds.
 */
#include "demo.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace headset_sim {
namespace {

void print_report(const char* label, const uint8_t* bytes, int n) {
    std::printf("  %s (%d bytes):", label, n);
    // A failed call passes n as -1, which makes the loop print no bytes.
    for (int i = 0; i < std::min(n, 8); ++i) std::printf(" %02X", bytes[i]);
    std::printf("%s\n", n > 8 ? " ..." : "");
}

int first_report_id(const std::vector<uint8_t>& descriptor) {
    // In a HID report descriptor, 0x85 introduces a one-byte report ID, so 85 55 gives 0x55.
    // Without the prefix, or with nothing after it, the result is -1.
    auto at = std::find(descriptor.begin(), descriptor.end(), 0x85);
    return at == descriptor.end() || at + 1 == descriptor.end() ? -1 : *(at + 1);
}

}  // namespace

int run_demo(Headset& headset) {
    const Identity& id = headset.config().identity;
    if (hid_init() != 0) return 1;
    std::printf("Enumerating %04x:%04x with hidapi %s\n", id.vendor_id, id.product_id, hid_version_str());
    hid_device_info* list = hid_enumerate(id.vendor_id, id.product_id);
    if (!list) {
        std::printf("  nothing found\n");
        return 1;
    }
    hid_device* cmd = nullptr;
    for (hid_device_info* e = list; e; e = e->next) {
        std::printf("interface %d  %s\n", e->interface_number, e->path);
        std::printf("  vendor %04x product %04x version %04x\n", e->vendor_id, e->product_id, e->release_number);
        std::printf("  manufacturer \"%ls\" product \"%ls\" serial \"%ls\"\n", e->manufacturer_string,
                    e->product_string, e->serial_number);
        hid_device* dev = hid_open_path(e->path);
        if (!dev) {
            std::printf("  cannot open: %ls\n", hid_error(nullptr));
            continue;
        }
        std::vector<uint8_t> descriptor(4096);
        const int n = hid_get_report_descriptor(dev, descriptor.data(), descriptor.size());
        // A failed read returns -1, which leaves an empty descriptor and so a report ID of -1.
        descriptor.resize(std::max(n, 0));
        const int report_id = first_report_id(descriptor);
        std::printf("  report descriptor %d bytes, report ID 0x%02X\n", n, report_id);
        if (report_id == 0x55 && !cmd)
            cmd = dev;
        else
            hid_close(dev);
    }
    // e->path points into the list, so it is freed only after the loop.
    hid_free_enumeration(list);
    if (!cmd) {
        std::printf("no interface declares report ID 0x55\n");
        return 1;
    }

    // hidapi expects the report ID in the first byte; the bytes not named here are zero.
    uint8_t request[64] = {0x55, 0x55, 0x00};
    const int written = hid_write(cmd, request, sizeof request);
    print_report("sent enter-update request", request, written);
    uint8_t answer[64] = {};
    const int read = hid_read_timeout(cmd, answer, sizeof answer, 1000);
    print_report("received answer", answer, read);
    hid_close(cmd);
    hid_exit();
    // A time-out gives 0 and an error -1, so both fail the length test. The answer starts with its
    // report ID, which puts the checked bytes at 1 and 2.
    const bool ok = written == 64 && read == 64 && answer[1] == 0x02 && answer[2] == 0x01;
    std::printf("%s\n", ok ? "Round trip OK" : "Round trip FAILED");
    return ok ? 0 : 1;
}

}  // namespace headset_sim
