// A connected session, ready for MurtelaHID_DownFW, with the call's console
// texts and the channel texts seen while it ran.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device_test.h"

struct Download {
    int32_t result;
    std::string console;
    std::vector<std::string> channel_texts;  // each distinct text, in order
};

// The headset's side of a download that the script cannot express: once the
// console shows `text` (`times` times), the headset sends `event` on its
// command interface.
struct HeadsetReaction {
    std::string text;
    int times;
    headset_sim::Report event;
};

class DownloadTest : public DeviceTest {
protected:
    // Plugs the headset with `script` (its result follows the report that
    // completes `image_size`) and connects.
    void open(headset_sim::Script script, std::vector<headset_sim::Interface> interfaces = {{0x55}, {0x41}});
    Download download(const std::string& path, int32_t index = 1,
                      std::optional<HeadsetReaction> reaction = std::nullopt);
    // Data reports the headset received on its 0x41 interface.
    std::vector<headset_sim::Report> data_reports() const;
};

// The image as the headset stores it: the file, zero-padded to whole reports.
std::vector<uint8_t> padded_image(const std::vector<uint8_t>& file);
