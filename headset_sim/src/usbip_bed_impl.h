// What the headsets of a USB/IP bed share: the ports of the kernel's
// virtual host controllers (vhci_hcd) and which of them are taken.
#pragma once

#include <string>
#include <vector>

#include "headset_sim/headset.h"
#include "host_side.h"

namespace headset_sim {

struct UsbipBed::Impl {
    struct Port {
        unsigned number = 0;  // the number the attach and detach files take
        std::string name;     // the host side's name of a device on it ("3-1")
        int rhport = 0;       // its place on its controller's root hub, from 0
    };
    std::string attach, detach;  // vhci_hcd.0's files
    std::vector<Port> ports;     // the full-speed ports free at the start, in the order taken
    Places places;               // one a port

    // A free port's index; throws when every one is taken.
    std::size_t take();
    void give_back(std::size_t index);
};

}  // namespace headset_sim
