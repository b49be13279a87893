// The fault soak's station phase, beside the window: qelvaro-cli station
// --parallel P takes the soak's headset alone, then bench headsets plugged
// in up to P at once, each pulled out as soon as the station has told it
// done, and the next plugged in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "headset_sim/headset.h"

namespace soak {

// The number of wrong headsets and findings; rounds: the bench headsets
// after the soaked one.
int run_station_phase(const std::filesystem::path& folder, headset_sim::TestBed& bed, const headset_sim::Config& config,
                      std::vector<uint8_t> image, int parallel, headset_sim::Headset& soaked, int rounds);

}  // namespace soak
