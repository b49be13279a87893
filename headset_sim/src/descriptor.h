// Report descriptors of the simulated headset's interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

// The descriptor bytes of one interface, shaped as `iface.descriptor` says.
std::vector<uint8_t> report_descriptor(const Interface& iface);

}  // namespace headset_sim
