// What the headsets of a gadget bed share: the USB device controllers and
// which of them are taken.
#pragma once

#include <string>
#include <vector>

#include "headset_sim/headset.h"
#include "host_side.h"

namespace headset_sim {

struct GadgetBed::Impl {
    std::string configfs = "/sys/kernel/config/usb_gadget";
    std::vector<std::string> controllers;  // /sys/class/udc names, in order
    Places places;                         // one a controller

    // A free controller's index; throws when every one is taken.
    std::size_t take();
    void give_back(std::size_t index);
};

// Writes `text` to a sysfs or configfs attribute; false with errno set.
bool write_attribute(const std::string& path, const std::string& text);
std::string read_attribute(const std::string& path);

}  // namespace headset_sim
