// An upgrade's run in the history. Once data has gone to the headset, the
// run's row is begun (outcome "begun", with the percent reached), at the
// first data report, and updated every 10 %; its verdict ends it in the
// same row. A begun row whose process has gone (killed, crashed, the
// machine off) is interrupted: the headset's flash may hold part of an
// image, and it wants to be upgraded again. While its process runs it is
// under way.
#pragma once

#include <QJsonObject>
#include <filesystem>
#include <optional>
#include <string>

#include "Headset.h"
#include "UpgradeHistory.h"

inline constexpr const char* kBegunOutcome = "begun";
inline constexpr const char* kInterruptedOutcome = "interrupted";
inline constexpr const char* kUnderWayOutcome = "under-way";

// A new run id: 32 random hexadecimal digits.
std::string NewRunId();

// This process as a begun record names it: "<boot id>/<pid>/<start time in
// clock ticks since boot>", which no other process has, on this machine or
// after a reboot; empty when /proc cannot tell.
std::string ThisProcess();

// Whether the process a begun record names still runs: the same boot, and
// its pid still started at that time. Empty: unknown, taken as gone.
bool ProcessRunning(const std::string& process);

// How a begun run (outcome "begun") is told: "under-way" while the
// process that began it runs on this host, else "interrupted".
std::string BegunRunState(const HistoryRecord& begun, const std::string& thisHost);

// The headset's last row in the history (by the same identity: serial,
// else port), when it tells an interrupted run; nullopt too when the
// history cannot be read.
std::optional<HistoryRecord> InterruptedLastUpgradeIn(const std::filesystem::path& file, const Headset& headset);
// The same in the user's history (HistoryFilePath()).
std::optional<HistoryRecord> InterruptedLastUpgrade(const Headset& headset);

// "its last upgrade was interrupted at 30 % (2026-12-16T10:00:00Z, by the
// command)", for every face alike; each adds what to do.
std::string InterruptedRunText(const HistoryRecord& record);

// The same for JSON: time, progress, program and image.
QJsonObject InterruptedRunJson(const HistoryRecord& record);
