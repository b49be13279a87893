// The history of one session's upgrades: a record is opened when the image
// for the shown headset has been checked, begun (UpgradeRuns.h) once data
// goes to the headset, and written once, from the verdict. An image that
// is missing leaves no record: nothing was tried.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "EventLoop.h"
#include "Headset.h"
#include "ImagePlan.h"
#include "Outcome.h"
#include "UpgradeHistory.h"

class UpgradeRecorder {
public:
    // Writes a record; nullopt on success, else why not.
    using Writer = std::function<std::optional<std::string>(const HistoryRecord&)>;

    // program: "window", "command" or "station"; empty: nothing is recorded.
    // lot: the lot or work order every record is tagged with (empty: none).
    UpgradeRecorder(std::string program, std::string lot, Writer writer);

    // The upgrade of headset (of id) with the checked image is being
    // tried, from now: a record that was open is dropped.
    void Open(const Headset& headset, const std::string& id, const ImageFacts& image, EventLoop::Clock::time_point now);
    bool IsOpen() const { return record_.has_value(); }
    void Drop() { record_.reset(); }

    // The download has reached percent: the first time data went out, and
    // at each further 10 %, the run's row is begun, or its progress updated. Nullopt, or why it
    // could not be written.
    std::optional<std::string> Progressed(int percent);

    // The verdict: the record is written and closed. Nullopt when written
    // (or none was open), else why not.
    std::optional<std::string> Close(const Outcome& verdict, std::optional<std::uint16_t> versionAfter,
                                     EventLoop::Clock::time_point now);

private:
    std::string program_;
    std::string lot_;
    Writer writer_;
    std::optional<HistoryRecord> record_;
    EventLoop::Clock::time_point opened_{};
    int begunAt_ = -1;  // the percent of the last begun record; -1: none yet
};
