// The worker side of a station that upgrades several headsets at once:
// one headset's UpgradeSession in a process of its own (see Station). Its
// hello goes out first on lines; the station's settings are the first line
// on notices (WorkerLines.h), and settings of another version, none within
// kWorkerSettingsWaitMs, or a headset on another port than the one the
// worker was started for are refused with a line that says why. It owns no
// device monitor: the station's notices come as lines on notices
// ("arrived", "removed", "stop"; their end is a stop), and each event of
// the session the station needs goes out as one line on lines, with a sign
// of life each second, its begun history records too. A stop (a notice, or SIGTERM, SIGINT or
// SIGHUP, which the station passes on) before the download begins starts
// none; a download under way runs to its verdict with its restart check.
#pragma once

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "SessionSettings.h"
#include "UpgradeSession.h"

// How long a worker waits for its station's settings.
inline constexpr int kWorkerSettingsWaitMs = 10'000;

// Runs the session over library on the loop (a Qt one, running the
// application's), until its verdict, a stop, or its headset is not there
// to scan (kWorkerUnseen); the exit status (kWorkerRefused: the settings
// were refused). own: the worker's id, program folder and console; port:
// the one it was started for.
int RunBenchWorker(DeviceLibrary& library, EventLoop& loop, const UnattendedOptions& own, const std::string& port,
                   int notices, int lines);
