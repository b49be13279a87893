// One headset's USB gadget in configfs: the device's ids and strings, one
// HID function per interface in one configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

// The folder name of every gadget this simulator makes starts so.
inline constexpr char kGadgetPrefix[] = "murtela-headset-";

// Makes configfs/NAME (unbound); throws, naming the attribute, when the
// kernel refuses one.
std::string make_gadget(const std::string& configfs, const std::string& name, const Identity& identity,
                        const std::vector<std::vector<uint8_t>>& descriptors);
// bcdDevice; the kernel takes binary-coded decimal only (0x0109, not 0x010a).
void set_gadget_version(const std::string& gadget, uint16_t version);
// Binds the gadget to the controller, or unbinds it ("").
void bind_gadget(const std::string& gadget, const std::string& controller);
// The /dev node of each HID function, in interface order ("/dev/hidg3").
std::vector<std::string> gadget_nodes(const std::string& gadget, std::size_t functions);
// Unbinds and removes it; what is gone already is skipped.
void remove_gadget(const std::string& gadget);
// Removes every gadget of this simulator that an earlier run left.
void remove_stale_gadgets(const std::string& configfs);

}  // namespace headset_sim
