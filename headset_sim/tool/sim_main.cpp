// murtela-headset-sim: the simulated headset in a umockdev test bed.
#include <memory>

#include "tool.h"

using namespace headset_sim;

// Runs the shared simulator program with a TestBed made only once the program asks for it; main
// owns the bed, so it outlives the headsets plugged into it.
int main(int argc, char** argv) {
    TestBed::ensure_preloaded(argc, argv);
    std::unique_ptr<TestBed> bed;
    return tool_main(argc, argv, {"murtela-headset-sim", true, [&] {
                                      bed = std::make_unique<TestBed>();
                                      return [&](const Config& c) { return std::make_unique<Headset>(*bed, c); };
                                  }});
}
