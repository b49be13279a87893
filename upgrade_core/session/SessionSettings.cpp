/*
 * Builds session settings in layers. UnattendedSettings turns the options into the base that
 * UpgradeSession::Unattended defines; the single upgrade and the station run each add to that
 * base, and the bench worker adds an image descriptor to the station run. A change in the base
 * therefore reaches the three unattended uses. WindowSettings starts from the defaults of Settings
 * instead and takes nothing from the base.
 */
#include "SessionSettings.h"

#include <utility>

ImagePolicy ImagePolicyOf(bool reinstall, bool allowOlder) {
    ImagePolicy policy;
    policy.reinstall = reinstall;
    policy.allowOlder = allowOlder;
    return policy;
}

namespace {

UpgradeSession::Settings UnattendedSettings(const UnattendedOptions& options) {
    // Unattended passes index on as startIndex, which makes the session start its upgrade by
    // itself once connected. It takes neither console nor lot, so these are set below.
    UpgradeSession::Settings settings = UpgradeSession::Unattended(
        options.id, options.programFolder, ImagePolicyOf(options.reinstall, options.allowOlder), options.verifyTimeout,
        options.index, options.program);
    settings.console = options.console;
    settings.lot = options.lot;
    return settings;
}

}  // namespace

UpgradeSession::Settings SingleUpgradeSettings(const UnattendedOptions& options, std::string serial, std::string port) {
    UpgradeSession::Settings settings = UnattendedSettings(options);
    settings.program = "command";
    // Reads both strings before they are moved from below. With both empty every headset fits, so
    // there is no named one to miss.
    settings.tellPresent = !serial.empty() || !port.empty();
    settings.serial = std::move(serial);
    settings.port = std::move(port);
    settings.refuseSeveral = true;  // the user names the one to upgrade
    return settings;
}

UpgradeSession::Settings StationRunSettings(const UnattendedOptions& options, const Headset& headset,
                                            IdentityRule identity) {
    UpgradeSession::Settings settings = UnattendedSettings(options);
    settings.serial = headset.serial;
    settings.port = headset.port;
    settings.identity = identity;
    // Replaces the false set by Unattended: a busy lock is tried again for as long as it is held,
    // instead of ending as lock-busy after kBusyGraceMs.
    settings.waitWhileBusy = true;
    return settings;
}

UpgradeSession::Settings BenchWorkerSettings(const UnattendedOptions& options, const Headset& headset,
                                             IdentityRule identity, int imageFd) {
    UpgradeSession::Settings settings = StationRunSettings(options, headset, identity);
    settings.imageFd = imageFd;
    return settings;
}

UpgradeSession::Settings WindowSettings(std::optional<DeviceId> id, std::wstring programFolder, ConsoleCapture* console,
                                        std::optional<std::chrono::milliseconds> verifyTimeout) {
    UpgradeSession::Settings settings;
    settings.id = id;
    settings.programFolder = std::move(programFolder);
    settings.console = console;
    // Unset keeps the default wait. A set value of 0 is kept as well, and WatchRestart then checks
    // no restart.
    if (verifyTimeout) settings.verifyTimeout = *verifyTimeout;
    settings.program = "window";
    return settings;
}
