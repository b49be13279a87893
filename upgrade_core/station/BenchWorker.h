// The worker side of a station that upgrades several headsets at once:
// one headset's UpgradeSession in a process of its own (see Station). It
// owns no device monitor: the station's notices come as lines on notices
// ("arrived", "removed", "stop"; their end is a stop), and each event of
// the session the station needs goes out as one line on lines
// (WorkerLines.h), after its hello and with a sign of life each second,
// its begun history records too. A stop (a notice, or SIGTERM, SIGINT or
// SIGHUP, which the station passes on) before the download begins starts
// none; a download under way runs to its verdict with its restart check.
#pragma once

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "UpgradeSession.h"

// Runs the session over library on the loop (a Qt one, running the
// application's), until its verdict, a stop, or its headset is not there
// to scan (kWorkerUnseen); the exit status.
int RunBenchWorker(DeviceLibrary& library, EventLoop& loop, UpgradeSession::Settings settings, int notices, int lines);
