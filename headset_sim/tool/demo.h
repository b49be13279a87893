// A short demonstration against the plugged headset with the real hidapi:
// enumeration, identity, descriptors and report IDs, one report exchanged.
#pragma once

#include "headset_sim/headset.h"

namespace headset_sim {

int run_demo(Headset& headset);

}  // namespace headset_sim
