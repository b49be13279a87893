// murtela-headset-gadget: the simulated headset as a USB gadget on the
// running kernel (as root, in the kernel test bed's virtual machine): the
// kernel's USB core, usbhid, hidraw and udev see each headset as a real
// device on a USB device controller of its own.
#include <memory>

#include "tool.h"

using namespace headset_sim;

int main(int argc, char** argv) {
    std::unique_ptr<GadgetBed> bed;
    return tool_main(argc, argv, {"murtela-headset-gadget", false, [&] {
                                      bed = std::make_unique<GadgetBed>();
                                      return [&](const Config& c) { return std::make_unique<Headset>(*bed, c); };
                                  }});
}
