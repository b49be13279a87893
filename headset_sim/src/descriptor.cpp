#include "descriptor.h"

namespace headset_sim {
namespace {

// Vendor-defined page, one application collection, 63-byte input and output
// reports: with the report ID byte, 64 bytes travel each way.
const std::vector<uint8_t> kHead = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
};
const std::vector<uint8_t> kReports = {
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x3F,        //   Report Count (63)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> report_descriptor(const Interface& iface) {
    std::vector<uint8_t> d = kHead;
    switch (iface.descriptor) {
        case Descriptor::WithReportId:
        case Descriptor::Unreadable:
            append(d, {0x85, iface.report_id});
            append(d, kReports);
            break;
        case Descriptor::WithoutReportId:
            append(d, kReports);
            break;
        case Descriptor::ByteInData:
            // Logical Maximum (0x<stray>85): its low data byte is 0x85.
            append(d, {0x26, 0x85, iface.stray_id, 0x85, iface.report_id});
            append(d, kReports);
            break;
        case Descriptor::EndsIn0x85:
            // A Report ID item cut off before its data byte.
            append(d, kReports);
            d.push_back(0x85);
            break;
    }
    return d;
}

}  // namespace headset_sim
