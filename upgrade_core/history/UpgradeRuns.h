// An upgrade's run in the history. Once data has gone to the headset, the
// run's begun records (outcome "begun", with the percent reached) are
// written, at the first data report and again every 10 %; its verdict ends
// it with one final record of the same run id. A run with begun records and
// no final one whose process has gone (killed, crashed, the machine off) is
// interrupted: the headset's flash may hold part of an image, and it wants
// to be upgraded again. While its process runs it is under way.
#pragma once

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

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

// The entries with each run's begun records folded into one: a run with its
// final record keeps that record alone, at its place; one without stays as
// its last begun record, at the first one's place, with outcome
// "interrupted", or "under-way" while its process runs on this host.
// Records without a run id stay as they are.
std::vector<HistoryEntry> FoldRuns(std::vector<HistoryEntry> entries, const std::string& thisHost);

// The headset's last record (by the same identity: serial, else port) in
// folded entries, when it tells an interrupted run.
std::optional<HistoryRecord> InterruptedLastRun(const std::vector<HistoryEntry>& folded, const Headset& headset);

// Reads the user's history and tells InterruptedLastRun for the headset;
// nullopt too when the history cannot be read.
std::optional<HistoryRecord> InterruptedLastUpgrade(const Headset& headset);

// "its last upgrade was interrupted at 30 % (2026-12-16T10:00:00Z, by the
// command)", for every face alike; each adds what to do.
std::string InterruptedRunText(const HistoryRecord& record);

// The same for JSON: time, progress, program and image.
QJsonObject InterruptedRunJson(const HistoryRecord& record);
