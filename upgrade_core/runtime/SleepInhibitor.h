// Keeps the machine awake while a headset's flash is written: a suspend or a
// shutdown in the middle of a download leaves the headset without a working
// firmware. Take asks logind for a "block" inhibitor of sleep and shutdown
// on the system bus (DBUS_SYSTEM_BUS_ADDRESS names another one); logind
// keeps it while the descriptor it returned is open, so Release (or the
// end of this object, or of the process) gives it back.
//
// An upgrade never waits for it: without a system bus or logind, or when
// logind (polkit) refuses, the upgrade goes on unguarded and the debug
// channel says so, once a process. Take waits at most kInhibitTimeoutMs,
// joining the bus included, so a bus that hangs holds no upgrade.
#pragma once

#include "FileDescriptor.h"

inline constexpr int kInhibitTimeoutMs = 1000;

class SleepInhibitor {
public:
    SleepInhibitor() = default;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Takes the inhibitor unless it is held already.
    void Take();
    void Release() { lock_ = FileDescriptor(); }
    bool Held() const { return lock_.Valid(); }

private:
    FileDescriptor lock_;  // logind's end of the inhibitor
};
