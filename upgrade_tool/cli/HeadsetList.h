// The headsets of the configured ids that are present, one entry per USB
// device, found by the dialog's own scan walk and identity reading. Nothing
// is sent to any device: interfaces are opened only to test access and to
// read their identity, never connected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HeadsetEntry {
    std::wstring product;  // as IDC_PRODUCT would show it
    std::wstring version;  // as IDC_VERSION would show it: "V_100"
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::vector<std::string> nodes;  // /dev/hidrawN of its matching interfaces
    bool access = true;              // every one of its nodes opens for reading and writing
    std::string reason;              // why not, when access is false
};

// Nullopt when the set of HID interfaces cannot be obtained.
std::optional<std::vector<HeadsetEntry>> ListHeadsets(const std::wstring& vid, const std::wstring& pid);
