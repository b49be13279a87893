// The headset model this installation serves: the USB vendor and product
// IDs of the configuration file, as numbers. Read once at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeviceId {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;

    // "1a2b:3c4d": lower-case hexadecimal, four digits each. The one place
    // the ids are spelt for people, lock files and JSON.
    std::string Text() const;
    bool operator==(const DeviceId&) const = default;
};

// The ids that Connect hands the library for the configured texts (the
// low 16 bits of each hexadecimal text); nullopt when either names no
// device (an id of 0 reaches every HID device through the library).
std::optional<DeviceId> DeviceIdOfTexts(const std::wstring& vid, const std::wstring& pid);
