// A process's open descriptors told apart by whose they are under the test
// bed: the test bed's (umockdev's sockets to the soak, whose preload talks
// to the emulated nodes through them, and its files) against the
// program's own (files, pipes, event descriptors, its own sockets, the
// headset nodes it holds open, its device-notice listeners); and the
// listeners that have notices to read.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace soak {

struct DescriptorKinds {
    int testBed = 0;
    int own = 0;
    // Each kind and how many: "socket to the test bed", "pipe", "eventfd", ...
    std::map<std::string, int> testBedKinds;
    std::map<std::string, int> ownKinds;
};

// pid's descriptors as they are now; bed_root: the test bed's folder.
DescriptorKinds descriptor_kinds(pid_t pid, const std::string& bed_root);

// The device-notice listeners beside the test bed (the preload's sockets
// in its folder) that hold notices not read yet. The test bed ends its
// process when a listener's queue of ten is full, so a caller that plugs
// or pulls headsets in quick succession waits for none.
int listeners_with_notices(const std::string& bed_root);

// "22: test bed 5 (5 socket to the test bed), own 17 (7 pipe, 2 eventfd, ...)".
std::string descriptor_text(const DescriptorKinds& kinds);

}  // namespace soak
