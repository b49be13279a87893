// Common ground of the library tests: a fresh umockdev test bed, the status
// channel created as the upgrade tool creates it, and a fresh load of the
// library, released again after each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "headset_sim/headset.h"
#include "murtela_library.h"
#include "output_capture.h"
#include "program_status_channel.h"

constexpr uint16_t HEADSET_VID = 0x1a2b;
constexpr uint16_t HEADSET_PID = 0x3c4d;

// A call's result with what it printed to standard output.
struct Call {
    int32_t result;
    std::string console;
};

template <class F>
Call captured(F&& call) {
    OutputCapture out;
    const int32_t result = call();
    return {result, out.text()};
}

headset_sim::Report report(std::initializer_list<uint8_t> head);

class DeviceTest : public ::testing::Test {
protected:
    ~DeviceTest() override;

    headset_sim::Headset& plug(headset_sim::Config config = {});
    // MurtelaHID_IniDev with the headset's IDs; the report IDs land in ids.
    Call connect();

    headset_sim::TestBed bed;
    std::optional<ProgramStatusChannel> channel{std::in_place};
    std::unique_ptr<headset_sim::Headset> headset;
    MurtelaLibrary lib;
    std::array<uint8_t, MURTELA_MAX_ROUTES> ids{};
    uint8_t id_count = 0;
};
