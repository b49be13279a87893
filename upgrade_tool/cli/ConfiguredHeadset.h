// What both commands check first: the configuration file and its ids, and
// the headsets of those ids that are present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CliOutput.h"
#include "HeadsetList.h"

struct ConfiguredHeadset {
    std::wstring vid;  // as configured
    std::wstring pid;
    std::string idText;  // "1a2b:3c4d", as the ids parse
};

// Nullopt (with the error given) when the file is missing or without ids.
std::optional<ConfiguredHeadset> ReadConfiguredHeadset(CliOutput& out);

// The error line of a headset that cannot be opened.
std::string NoAccessMessage(const HeadsetEntry& headset);

// Narrow (UTF-8) text of a wide one.
std::string Utf8(const std::wstring& text);
