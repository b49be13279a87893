// What the command's tests share: images, simulated headsets that take
// them, and reading what the command wrote.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <vector>

#include "cli_process.h"
#include "headset_sim/headset.h"

namespace qelvaro_test {

inline std::vector<uint8_t> Image(std::size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed * 7 + 3);
    return bytes;
}

// A headset that reports success once the whole image is in, then
// restarts: it goes away and comes back on its port with version 0101.
inline headset_sim::Config Succeeding(std::size_t imageSize, bool paced = false) {
    headset_sim::Config config;
    config.restart.enabled = true;
    config.restart.delay = std::chrono::milliseconds(50);
    config.script.image_size = imageSize;
    config.script.paced = paced;
    return config;
}

inline int SessionStarts(const headset_sim::Headset& headset) {
    int n = 0;
    for (const auto& report : headset.received(0))
        if (report[0] == 0x55 && report[1] == 0x57) ++n;
    return n;
}

inline std::vector<QJsonObject> JsonLines(const CliProcess& cli) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : cli.OutLines()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(document.isObject()) << line;
        objects.push_back(document.object());
    }
    return objects;
}

}  // namespace qelvaro_test
