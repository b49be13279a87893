// One simulated headset of several, as `--headset SPEC` describes it: the
// run's other options give the defaults, SPEC's comma-separated items what
// differs, e.g. "serial=B2,version=0101,refuse".
#pragma once

#include <optional>
#include <string>

#include "headset_sim/headset.h"

namespace headset_sim {

// The first data report whose write fails under --fail-writes N.
inline constexpr int kFirstFailingDataWrite = 10;

// The items SPEC may hold, for --help.
extern const char* const kHeadsetSpecHelp;

// base with spec applied; nullopt with error set for an item it does not know.
std::optional<Config> apply_headset_spec(Config base, const std::string& spec, std::string& error);

// Whether the headset, as scripted, takes a whole image and reports success.
bool expects_whole_image(const Config& config);

}  // namespace headset_sim
