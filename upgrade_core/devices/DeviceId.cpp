/*
 * Turns configured id texts into numbers, and numbers into one fixed spelling.
 */
#include "DeviceId.h"

#include <cstdio>

#include "NumberText.h"

std::string DeviceId::Text() const {
    // Two ids of four digits, the colon and the NUL take 10 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vid, pid);
    return text;
}

std::optional<DeviceId> DeviceIdOfTexts(const std::wstring& vid, const std::wstring& pid) {
    if (!IsDeviceId(vid) || !IsDeviceId(pid)) return std::nullopt;
    return DeviceId{static_cast<std::uint16_t>(ParseHexId(vid)), static_cast<std::uint16_t>(ParseHexId(pid))};
}
