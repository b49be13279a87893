#include "gadget_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "descriptor.h"
#include "gadget_tree.h"
#include "host_side.h"

namespace headset_sim {
namespace {

constexpr std::size_t kReportSize = 64;
// How often the threads look whether they are to stop.
constexpr int kPollMs = 50;
// How long the host side may take to enumerate the device (software
// emulation on a busy machine is slow).
constexpr std::chrono::milliseconds kHostSideLimit{20000};

// The host side's device name of the controller's port: dummy_hcd.K's root
// hub is bus B, its one port "B-1".
std::string host_port(const std::string& controller) {
    const std::string hcd = "/sys/class/udc/" + controller + "/device/../";
    std::string platform = controller;
    const std::size_t dot = platform.rfind('.');
    if (platform.rfind("dummy_udc", 0) == 0 && dot != std::string::npos) platform = "dummy_hcd" + platform.substr(dot);
    const std::string folder = hcd + platform;
    const std::string bus = read_attribute(folder + "/usb1/busnum");
    if (!bus.empty()) return bus + "-1";
    // Not the first bus: find the root hub's folder.
    for (int b = 1; b < 64; ++b)
        if (access((folder + "/usb" + std::to_string(b)).c_str(), F_OK) == 0) return std::to_string(b) + "-1";
    return controller;
}

}  // namespace

GadgetTransport::GadgetTransport(GadgetBed::Impl& bed, Model& model)
    : KernelTransport(model.mutex()), bed_(bed), model_(model), controller_(bed.take()) {
    port_ = host_port(bed_.controllers[controller_]);
}

GadgetTransport::~GadgetTransport() {
    unplug();
    std::lock_guard plug_lock(plug_mutex_);
    if (!gadget_.empty()) remove_gadget(gadget_);
    if (controller_ != kNoController) bed_.give_back(controller_);
}

void GadgetTransport::plug(const Identity& identity, bool same_port) {
    std::lock_guard plug_lock(plug_mutex_);
    const std::vector<std::vector<uint8_t>> descriptors = descriptors_unless_plugged(model_);
    if (descriptors.empty()) return;
    try {
        // A headset pulled out gave its controller back: a plug-in again
        // takes a free one, maybe another port.
        if (controller_ == kNoController) {
            controller_ = bed_.take();
            const std::string port = host_port(bed_.controllers[controller_]);
            std::lock_guard lock(mutex_);
            port_ = port;
        } else if (!same_port && !gadget_.empty()) {
            // A return on another port: a new gadget on another free
            // controller (taken before this one is given back).
            remove_gadget(gadget_);
            gadget_.clear();
            const std::size_t other = bed_.take();
            bed_.give_back(controller_);
            controller_ = other;
            const std::string port = host_port(bed_.controllers[controller_]);
            std::lock_guard lock(mutex_);
            port_ = port;
        }
        if (gadget_.empty()) {
            const std::string name = kGadgetPrefix + std::to_string(controller_);
            try {
                gadget_ = make_gadget(bed_.configfs, name, identity, descriptors);
            } catch (...) {
                remove_gadget(bed_.configfs + "/" + name);  // what was made of it
                throw;
            }
        } else {
            set_gadget_version(gadget_, identity.version);
        }
        bind_gadget(gadget_, bed_.controllers[controller_]);
    } catch (const std::exception& e) {
        // A new plug-in that cannot be made is the caller's to tell; a
        // restart's return that the kernel refuses leaves the headset away.
        if (!returning_) throw;
        returning_ = false;
        std::fprintf(stderr, "%s\n", e.what());
        return;
    }
    const std::vector<std::string> nodes = gadget_nodes(gadget_, descriptors.size());
    std::vector<std::unique_ptr<Function>> functions;
    for (const std::string& node : nodes) {
        auto function = std::make_unique<Function>();
        // The node appears as the gadget binds.
        for (int tries = 0; tries < 200 && function->fd < 0; ++tries) {
            function->fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (function->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (function->fd < 0)
            std::fprintf(stderr, "headset_sim: cannot open %s: %s\n", node.c_str(), std::strerror(errno));
        functions.push_back(std::move(function));
    }
    {
        std::lock_guard lock(mutex_);
        plugged_ = true;
        functions_ = std::move(functions);
    }
    returning_ = false;
    running_ = true;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
        Function& function = *functions_[i];
        if (function.fd < 0) continue;
        function.reader = std::thread(&GadgetTransport::read_loop, this, i, function.fd);
        function.writer = std::thread(&GadgetTransport::write_loop, this, std::ref(function));
    }
    // Plugged in means the host side has it, as with a device that a
    // person plugs in and sees appear.
    const std::vector<std::string> host = host_nodes(port_, identity.serial, nodes.size(), kHostSideLimit);
    if (host.empty())
        std::fprintf(stderr, "headset_sim: the host side did not get the hidraw nodes of %s on port %s within %lld s\n",
                     identity.serial.c_str(), port_.c_str(), static_cast<long long>(kHostSideLimit.count() / 1000));
    std::lock_guard lock(mutex_);
    nodes_ = host;
}

bool GadgetTransport::unplug() { return take_away(true); }

bool GadgetTransport::unplug_for_restart() { return take_away(false); }

bool GadgetTransport::take_away(bool remove) {
    std::lock_guard plug_lock(plug_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (!plugged_) return false;
        plugged_ = false;
        nodes_.clear();
    }
    try {
        bind_gadget(gadget_, "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    stop_functions();
    returning_ = !remove;
    if (remove) {
        remove_gadget(gadget_);
        gadget_.clear();
        bed_.give_back(controller_);
        controller_ = kNoController;
    }
    return true;
}

// Called with plug_mutex_ held.
void GadgetTransport::stop_functions() {
    running_ = false;
    outgoing_signal_.notify_all();
    for (auto& function : functions_) {
        if (function->reader.joinable()) function->reader.join();
        if (function->writer.joinable()) function->writer.join();
        if (function->fd >= 0) close(function->fd);
    }
    std::lock_guard lock(mutex_);
    functions_.clear();
}

void GadgetTransport::read_loop(std::size_t iface, int fd) {
    uint8_t buffer[kReportSize];
    while (running_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        WriteOutcome outcome;
        {
            std::lock_guard lock(mutex_);
            outcome = model_.receive_locked(iface, buffer, static_cast<std::size_t>(n));
        }
        // The next report waits: the host's write of it does not complete
        // before the gadget takes it (a few in the function's queue aside).
        std::this_thread::sleep_until(outcome.complete_at);
        if (outcome.returned) outcome.returned(Scheduler::Clock::now());
    }
}

void GadgetTransport::write_loop(Function& function) {
    const int fd = function.fd;
    std::unique_lock lock(mutex_);
    for (;;) {
        outgoing_signal_.wait(lock, [&] { return !running_ || !function.outgoing.empty(); });
        if (!running_) return;
        Report report = std::move(function.outgoing.front());
        function.outgoing.pop_front();
        lock.unlock();
        // One report in flight at a time: the next waits until the host read this one.
        bool sent = false;
        while (running_ && !sent) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLOUT)) continue;
            const ssize_t n = write(fd, report.data(), report.size());
            sent = n == static_cast<ssize_t>(report.size()) || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        lock.lock();
    }
}

void GadgetTransport::send_locked(std::size_t iface, Report report) {
    if (!plugged_ || iface >= functions_.size()) return;
    report.resize(kReportSize, 0);
    functions_[iface]->outgoing.push_back(std::move(report));
    outgoing_signal_.notify_all();
}

}  // namespace headset_sim
