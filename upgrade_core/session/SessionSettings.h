// The session settings of each use, built here alone so that the window,
// the command, the station and its workers cannot drift apart: one
// function a use, and the image policy made from the options in one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ImagePlan.h"
#include "UpgradeSession.h"

// The image policy of the options --reinstall and --allow-older.
ImagePolicy ImagePolicyOf(bool reinstall, bool allowOlder);

// What every unattended use (the command, the station, its workers) is
// started with. A worker gets all but id, programFolder and console from
// its station (WorkerSettings); those three are its own.
struct UnattendedOptions {
    DeviceId id;
    std::wstring programFolder;  // where the firmware images are, ending with '/'
    bool reinstall = false;
    bool allowOlder = false;
    std::chrono::milliseconds verifyTimeout{30'000};
    std::int32_t index = 0;  // the download's index byte
    std::string program;     // who keeps the history records
    std::string lot;         // the lot or work order the records are tagged with
    ConsoleCapture* console = nullptr;
};

// `upgrade` of one headset, recorded as the command's: the one the user
// names by serial and/or port; several that fit are refused, the headsets
// present are told while the named one is missing, and a held lock is the
// verdict (lock-busy).
UpgradeSession::Settings SingleUpgradeSettings(const UnattendedOptions& options, std::string serial, std::string port);

// One headset's run in the station's own process (`station`, `upgrade
// --all`): that headset alone by its serial and its port, known again
// after its restart by the station's identity rule; another program's
// upgrade of it is waited for.
UpgradeSession::Settings StationRunSettings(const UnattendedOptions& options, const Headset& headset,
                                            IdentityRule identity);

// One headset's run in a station's worker process: the station's own run
// of it (StationRunSettings: the headset by its serial and its port, known
// again after its restart by the station's identity rule), on the sealed
// image the station passed (imageFd; -1: none, the file is opened).
UpgradeSession::Settings BenchWorkerSettings(const UnattendedOptions& options, const Headset& headset,
                                             IdentityRule identity, int imageFd);

// The window's session: started by the user's click, it sends what the user
// asks (the image policy's defaults), waits at a busy lock and connects the
// headset back from its restart as any arrival; verifyTimeout unset: the
// default wait.
UpgradeSession::Settings WindowSettings(std::optional<DeviceId> id, std::wstring programFolder, ConsoleCapture* console,
                                        std::optional<std::chrono::milliseconds> verifyTimeout);
