#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gadget_bed_impl.h"
#include "host_side.h"
#include "usbip_bed_impl.h"

namespace headset_sim {
namespace {

const std::string kPlatform = "/sys/devices/platform/";

// The bus number of a vhci_hcd's USB 2 root hub (each controller has a
// USB 2 and a USB 3 one).
std::string usb2_bus(const std::string& controller) {
    for (const std::string& name : folder_entries(controller))
        if (name.rfind("usb", 0) == 0 && read_attribute(controller + "/" + name + "/speed") == "480")
            return name.substr(3);
    return {};
}

}  // namespace

std::size_t UsbipBed::Impl::take() {
    return places.take("headset_sim: every USB/IP port holds a headset already (" + std::to_string(ports.size()) + ")");
}

void UsbipBed::Impl::give_back(std::size_t index) { places.give_back(index); }

UsbipBed::UsbipBed() : impl_(std::make_unique<Impl>()) {
    const std::string first = kPlatform + "vhci_hcd.0";
    impl_->attach = first + "/attach";
    impl_->detach = first + "/detach";
    if (access(impl_->attach.c_str(), W_OK) != 0)
        throw std::runtime_error("headset_sim: " + impl_->attach + " cannot be written (" + std::strerror(errno) +
                                 "): the USB/IP virtual host controller loaded (modprobe vhci-hcd), and root?");
    // status lists controller 0's ports, status.N controller N's:
    // "hub port sta spd dev sockfd local_busid", sta 4 for a free port.
    for (int n = 0;; ++n) {
        const std::string controller = kPlatform + "vhci_hcd." + std::to_string(n);
        std::ifstream status(first + (n == 0 ? "/status" : "/status." + std::to_string(n)));
        if (!status || access(controller.c_str(), F_OK) != 0) break;
        const std::string bus = usb2_bus(controller);
        std::string line;
        std::getline(status, line);
        for (int rhport = 0; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string hub;
            unsigned number = 0, state = 0;
            if (!(fields >> hub >> number >> state) || hub != "hs") continue;
            if (state == 4 && !bus.empty())
                impl_->ports.push_back({number, bus + "-" + std::to_string(rhport + 1), rhport});
            ++rhport;
        }
    }
    // Each controller is a root hub whose ports the kernel enumerates one
    // after another: headsets plugged in one after another go to each
    // controller in turn (port 1 of each, then port 2, ...), as a bench
    // spreads its sockets over several hubs.
    std::stable_sort(impl_->ports.begin(), impl_->ports.end(),
                     [](const Impl::Port& a, const Impl::Port& b) { return a.rhport < b.rhport; });
    if (impl_->ports.empty())
        throw std::runtime_error("headset_sim: the USB/IP virtual host controller has no free port");
    impl_->places.assign(impl_->ports.size());
}

UsbipBed::~UsbipBed() = default;

std::size_t UsbipBed::ports() const { return impl_->ports.size(); }

UsbipBed::Impl& UsbipBed::impl() { return *impl_; }

}  // namespace headset_sim
