/*
 * Finds the hidraw nodes the kernel made for a device by walking sysfs, answers queries about the
 * plugged state, and hands out a bed's numbered places. The KernelTransport getters return copies
 * made under the model's mutex, whereas Places has a mutex of its own, since the headsets of one
 * bed share it.
 */
#include "host_side.h"

#include <dirent.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "descriptor.h"
#include "gadget_bed_impl.h"

namespace headset_sim {

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Rescans from scratch every 10 ms, since the kernel adds the entries bit by bit. The limit is
// checked after a scan, so even a limit of zero gets one look.
std::vector<std::string> host_nodes(const std::string& port, const std::string& serial, std::size_t interfaces,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string device = "/sys/bus/usb/devices/" + port;
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        std::vector<std::string> nodes;
        // The serial guards against taking the entries of another device on the same port.
        if (read_attribute(device + "/serial") == serial) {
            for (std::size_t i = 0; i < interfaces; ++i) {
                // For port "2-1" and interface 0 this is the folder "2-1/2-1:1.0"; the HID device
                // below it has a name starting with its bus type, 0003 for USB.
                const std::string intf = device + "/" + port + ":1." + std::to_string(i);
                for (const std::string& hid : folder_entries(intf)) {
                    if (hid.rfind("0003:", 0) != 0) continue;
                    for (const std::string& hidraw : folder_entries(intf + "/" + hid + "/hidraw"))
                        if (access(("/dev/" + hidraw).c_str(), F_OK) == 0) nodes.push_back("/dev/" + hidraw);
                }
                // Interface i must bring the total to i + 1. If its node is not there yet, the
                // scan stops, so a later interface's node cannot slip into its position.
                if (nodes.size() != i + 1) break;
            }
        }
        if (nodes.size() == interfaces) return nodes;
        if (std::chrono::steady_clock::now() > deadline) return {};
    }
}

// Checks the plugged state and reads the configuration under one lock, so the two belong together.
// An empty result tells the caller there is nothing to plug in.
std::vector<std::vector<uint8_t>> KernelTransport::descriptors_unless_plugged(Model& model) const {
    std::vector<std::vector<uint8_t>> descriptors;
    std::lock_guard lock(mutex_);
    if (plugged_) return descriptors;
    for (const Interface& iface : model.config_locked().interfaces) descriptors.push_back(report_descriptor(iface));
    return descriptors;
}

bool KernelTransport::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::string KernelTransport::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::vector<std::string> KernelTransport::nodes() const {
    std::lock_guard lock(mutex_);
    return nodes_;
}

// Also frees every place, so it belongs before the first take().
void Places::assign(std::size_t count) {
    std::lock_guard lock(mutex_);
    taken_.assign(count, false);
}

// Picks the lowest free index and marks it under the same lock, so two headsets cannot get the
// same one.
std::size_t Places::take(const std::string& none_left) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < taken_.size(); ++i) {
        if (taken_[i]) continue;
        taken_[i] = true;
        return i;
    }
    throw std::runtime_error(none_left);
}

// An index outside the assigned count throws std::out_of_range.
void Places::give_back(std::size_t index) {
    std::lock_guard lock(mutex_);
    taken_.at(index) = false;
}

}  // namespace headset_sim
