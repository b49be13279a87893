// What a signed firmware image announces in its signature's trusted
// comment: the headset it is made for and its version, e.g.
//   product="Model 7" id=1a2b:3c4d version=0101
// Fields are key=value, separated by spaces; a value is a bare word or is
// double-quoted, with \" and \\ for a quote and a backslash. product (the
// headset's product string, not empty), id (vid:pid, four lower-case
// hexadecimal digits each) and version (four hexadecimal digits, the
// headset's bcdDevice) must each be there once; other fields are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DeviceId.h"
#include "MinisignFormat.h"

struct ImageAnnouncement {
    std::string product;
    DeviceId id;
    std::uint16_t version = 0;
};

// The problem names the field: "no version field", "id is not vid:pid in
// lower-case hexadecimal (\"1A2B:3c4d\")", "unterminated quote", ...
Parsed<ImageAnnouncement> ParseImageAnnouncement(std::string_view comment);
