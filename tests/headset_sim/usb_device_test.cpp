// The USB/IP headset's control endpoint: what a host's USB core reads to
// enumerate it (the kernel bed's cases show the kernel taking it; these
// show the bytes it takes).
#include <gtest/gtest.h>

#include "descriptor.h"
#include "usb_device.h"

using namespace headset_sim;

namespace {

std::optional<std::vector<uint8_t>> ask(const Identity& id, std::vector<uint8_t> setup) {
    const std::vector<std::vector<uint8_t>> reports = {report_descriptor({0x55}),
                                                       report_descriptor({0x41, Descriptor::WithoutReportId})};
    return control_answer(id, reports, setup.data());
}

unsigned u16(const std::vector<uint8_t>& d, std::size_t at) { return d.at(at) | (d.at(at + 1) << 8); }

}  // namespace

TEST(UsbDevice, DescriptorsDescribeTheHeadsetAndItsTwoHidInterfaces) {
    Identity id;
    id.version = 0x0101;
    id.serial = "Sé7";
    const auto device = ask(id, {0x80, 6, 0, 1, 0, 0, 64, 0});
    ASSERT_TRUE(device);
    ASSERT_EQ(device->size(), 18u);
    EXPECT_EQ(u16(*device, 8), 0x1a2bu);
    EXPECT_EQ(u16(*device, 10), 0x3c4du);
    EXPECT_EQ(u16(*device, 12), 0x0101u);
    EXPECT_EQ((*device)[15], 2);  // iProduct

    // The whole configuration: its length as it says, each interface HID
    // with its report descriptor's length and an interrupt IN and OUT endpoint.
    const auto config = ask(id, {0x80, 6, 0, 2, 0, 0, 0xFF, 0});
    ASSERT_TRUE(config);
    ASSERT_EQ(u16(*config, 2), config->size());
    EXPECT_EQ((*config)[4], 2);
    std::vector<uint8_t> endpoints;
    std::vector<unsigned> report_lengths;
    for (std::size_t at = 0; at < config->size(); at += (*config)[at]) {
        ASSERT_GT((*config)[at], 0);
        if ((*config)[at + 1] == 4) {
            EXPECT_EQ((*config)[at + 5], 3);  // HID class
        }
        if ((*config)[at + 1] == 0x21) report_lengths.push_back(u16(*config, at + 7));
        if ((*config)[at + 1] == 5) {
            EXPECT_EQ((*config)[at + 3], 3);  // interrupt
            EXPECT_EQ(u16(*config, at + 4), 64u);
            endpoints.push_back((*config)[at + 2]);
        }
    }
    EXPECT_EQ(endpoints, (std::vector<uint8_t>{0x81, 0x01, 0x82, 0x02}));
    for (uint8_t iface = 0; iface < 2; ++iface) {
        const auto report = ask(id, {0x81, 6, 0, 0x22, iface, 0, 0xFF, 0});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->size(), report_lengths.at(iface));
        EXPECT_EQ(*report,
                  report_descriptor(iface == 0 ? Interface{0x55} : Interface{0x41, Descriptor::WithoutReportId}));
    }
    // The serial in UTF-16LE; a short read takes the first bytes only.
    EXPECT_EQ(*ask(id, {0x80, 6, 3, 3, 0x09, 0x04, 0xFF, 0}), (std::vector<uint8_t>{8, 3, 'S', 0, 0xE9, 0, '7', 0}));
    EXPECT_EQ(*ask(id, {0x80, 6, 0, 2, 0, 0, 9, 0}), std::vector<uint8_t>(config->begin(), config->begin() + 9));
    id.product.clear();
    EXPECT_EQ((*ask(id, {0x80, 6, 0, 1, 0, 0, 18, 0}))[15], 0);
    EXPECT_FALSE(ask(id, {0x80, 6, 2, 3, 0x09, 0x04, 0xFF, 0}));
}

TEST(UsbDevice, StallsWhatTheHeadsetHasNoPartIn) {
    const Identity id;
    struct Case {
        const char* what;
        std::vector<uint8_t> setup;
        bool answered;
    } cases[] = {
        {"SET_CONFIGURATION", {0x00, 9, 1, 0, 0, 0, 0, 0}, true},
        {"SET_IDLE", {0x21, 0x0A, 0, 0, 0, 0, 0, 0}, true},
        {"device qualifier (full speed only)", {0x80, 6, 0, 6, 0, 0, 10, 0}, false},
        {"BOS", {0x80, 6, 0, 0x0F, 0, 0, 5, 0}, false},
        {"report descriptor of a third interface", {0x81, 6, 0, 0x22, 2, 0, 0xFF, 0}, false},
        {"GET_REPORT (reports go on the interrupt endpoints)", {0xA1, 1, 0x55, 1, 0, 0, 64, 0}, false},
        {"SET_REPORT", {0x21, 9, 0x55, 2, 0, 0, 64, 0}, false},
        {"a string past the serial's", {0x80, 6, 9, 3, 0x09, 0x04, 0xFF, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(id, c.setup).has_value(), c.answered) << c.what;
}
