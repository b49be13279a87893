// The headset's USB device as a host's USB core meets it on its control
// endpoint: the device, configuration, HID and string descriptors, each
// interface's report descriptor, and the standard and HID class requests.
// Interface i has interrupt endpoints IN 0x81+i and OUT 0x01+i of 64 bytes
// every millisecond (a full-speed device).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

inline constexpr std::size_t kUsbReportSize = 64;

// The answer to the control request whose setup packet is `setup` (8 bytes,
// as on the wire), at most wLength bytes; nullopt: the device stalls it.
std::optional<std::vector<uint8_t>> control_answer(const Identity& identity,
                                                   const std::vector<std::vector<uint8_t>>& report_descriptors,
                                                   const uint8_t* setup);

}  // namespace headset_sim
