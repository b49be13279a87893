// The headsets of one model that are present, one record per USB device,
// read from udev. Nothing is sent to any device: each node is opened only
// to test this user's access, and closed again.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Headset.h"
#include "platform/hid_interface_list.h"

// Which interfaces of the configured ids count; the window adds its
// interface path test. Null: all of them.
using InterfaceFilter = std::function<bool(const platform::HidInterface&)>;

// The headsets whose ids equal id (compared as numbers), in udev's order of
// their first interface; nullopt when udev cannot be read.
std::optional<std::vector<Headset>> ListHeadsets(DeviceId id, const InterfaceFilter& filter = {});

// The same facts of an interface list, for callers that already hold one.
std::vector<Headset> GroupHeadsets(DeviceId id, const std::vector<platform::HidInterface>& interfaces,
                                   const InterfaceFilter& filter = {});
