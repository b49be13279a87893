// Runs a program beside the plugged headset: the child inherits the test
// bed (LD_PRELOAD, UMOCKDEV_DIR), so it finds the headset with the real
// libudev and hidapi while this process plays the headset's side.
#pragma once

#include <string>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

// The child's exit status; 127 when it cannot be started or its end cannot
// be learned (SIGCHLD ignored). With a console
// file, the child's standard output goes there.
int run_beside(const std::vector<std::string>& command, const std::string& console_file = "");

// Compares what the headset received with the image file: every byte in
// order, then only zero padding. Says the verdict on standard error.
bool verify_image(const Headset& headset, const std::string& image_path);

}  // namespace headset_sim
