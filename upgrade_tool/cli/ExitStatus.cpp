#include "ExitStatus.h"

#include <algorithm>

#include "StationEvent.h"

CliStatus ExitStatusOf(OutcomeKind outcome) {
    switch (outcome) {
        case OutcomeKind::Successful:
        case OutcomeKind::UpToDate:
            return kStatusOk;
        // Every cause the window shows as "Failed": the upgrade may be tried again.
        case OutcomeKind::Refused:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Unplugged:
        case OutcomeKind::FlowStall:
        case OutcomeKind::WriteFailures:
        case OutcomeKind::NoResult:
        case OutcomeKind::FailureReported:
        case OutcomeKind::FirmwareUnusable:
            return kStatusFailed;
        // No image that may be sent: the headset is left as it is.
        case OutcomeKind::FirmwareMissing:
        case OutcomeKind::ImageRefused:
        case OutcomeKind::ImageOlder:
            return kStatusNoFirmware;
        case OutcomeKind::LockBusy:
        case OutcomeKind::CannotRun:
            return kStatusCannotRun;
        // The image went out, but the headset's restart does not show it.
        case OutcomeKind::DidNotRestart:
        case OutcomeKind::NotBack:
            return kStatusNotRestarted;
        case OutcomeKind::VersionUnexpected:
            return kStatusUnexpectedVersion;
    }
    return kStatusCannotRun;
}

CliStatus ExitStatusOf(UpgradeSession::Start start) {
    switch (start) {
        case UpgradeSession::Start::Started:
        case UpgradeSession::Start::UpToDate:
            return kStatusOk;
        case UpgradeSession::Start::NotConnected:
            return kStatusNoHeadset;
        // Nothing to send: both are "No upgrade files found !" in the window.
        case UpgradeSession::Start::FirmwareMissing:
        case UpgradeSession::Start::FirmwareUnusable:
            return ExitStatusOf(OutcomeKind::FirmwareMissing);
        case UpgradeSession::Start::ImageRefused:
            return ExitStatusOf(OutcomeKind::ImageRefused);
        case UpgradeSession::Start::ImageOlder:
            return ExitStatusOf(OutcomeKind::ImageOlder);
        case UpgradeSession::Start::LockBusy:
            return ExitStatusOf(OutcomeKind::LockBusy);
        // No download began; the window shows this as a failed upgrade.
        case UpgradeSession::Start::AlreadyRunning:
        case UpgradeSession::Start::NoWorker:
            return kStatusFailed;
    }
    return kStatusCannotRun;
}

CliStatus ExitStatusOf(const StationTally& tally) { return tally.failed > 0 ? kStatusFailed : kStatusOk; }

CliStatus CombinedStatus(const std::vector<int>& statuses) {
    if (std::find(statuses.begin(), statuses.end(), kStatusFailed) != statuses.end()) return kStatusFailed;
    const auto highest = std::max_element(statuses.begin(), statuses.end());
    return highest == statuses.end() ? kStatusOk : static_cast<CliStatus>(*highest);
}
