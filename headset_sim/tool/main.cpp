// murtela-headset-sim: plugs the simulated headset into a umockdev test bed
// and either demonstrates it with hidapi or runs a program beside it.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"
#include "headset_sim/headset.h"

using namespace headset_sim;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: murtela-headset-sim [--product TEXT] demo\n"
                 "  demo   plug the headset and show what hidapi sees of it\n");
}

}  // namespace

int main(int argc, char** argv) {
    TestBed::ensure_preloaded(argc, argv);
    Config config;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        if (std::strcmp(argv[i], "--product") == 0) {
            config.identity.product = argv[i + 1];
        } else {
            usage();
            return 2;
        }
    }
    if (i >= argc || std::strcmp(argv[i], "demo") != 0) {
        usage();
        return 2;
    }
    TestBed bed;
    Headset headset(bed, config);
    std::printf("Simulated headset plugged in: %s, test bed %s\n", config.identity.product.c_str(),
                bed.root().c_str());
    return run_demo(headset);
}
