// Runs a program beside the plugged headset: the child inherits the test
// bed (LD_PRELOAD, UMOCKDEV_DIR), so it finds the headset with the real
// libudev and hidapi while this process plays the headset's side.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

struct Beside {
    // The child's standard output goes to this file instead.
    std::string console_file;
    // When set, the child's standard output comes through a pipe: every byte
    // goes on at once and unchanged (to standard output or the console
    // file), and each line, without its newline, is handed here; an
    // unfinished last line too, at the end. Then `output_ended` is called.
    std::function<void(const std::string& line)> on_line;
    std::function<void()> output_ended;
    // Runs on a thread of its own once the child started; when it returns
    // false the child is stopped (SIGTERM, SIGKILL 10 s later). The run
    // waits for it to return.
    std::function<bool()> alongside;
};

// The child's exit status; 127 when it cannot be started or its end cannot
// be learned (SIGCHLD ignored).
int run_beside(const std::vector<std::string>& command, const Beside& beside = {});

// Compares what the headset received with the image file: every byte in
// order, then only zero padding. Says the verdict on standard error.
bool verify_image(const Headset& headset, const std::string& image_path);
// The same, quietly.
bool holds_image(const Headset& headset, const std::string& image_path);

}  // namespace headset_sim
