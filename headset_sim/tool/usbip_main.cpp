// murtela-headset-usbip: the simulated headset over USB/IP on the running
// kernel (as root, in the kernel test bed's virtual machine): each headset
// a full-speed device on a port of the kernel's virtual host controller,
// seen by the kernel's USB core, usbhid, hidraw and udev as a real device.
// The gadget's program, without the HID function's limit of two headsets.
#include <memory>

#include "tool.h"

using namespace headset_sim;

int main(int argc, char** argv) {
    std::unique_ptr<UsbipBed> bed;
    return tool_main(argc, argv, {"murtela-headset-usbip", false, [&] {
                                      bed = std::make_unique<UsbipBed>();
                                      return [&](const Config& c) { return std::make_unique<Headset>(*bed, c); };
                                  }});
}
