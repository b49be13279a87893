#include "ExitStatus.h"

#include <algorithm>

#include "StationEvent.h"

CliVerdict CliVerdictOf(OutcomeKind outcome) {
    switch (outcome) {
        case OutcomeKind::Successful:
        case OutcomeKind::UpToDate:
            return {kStatusOk};
        // Every cause the window shows as "Failed": the upgrade may be tried again.
        case OutcomeKind::Refused:
        case OutcomeKind::NoAnswer:
        case OutcomeKind::Unplugged:
        case OutcomeKind::FlowStall:
        case OutcomeKind::WriteFailures:
        case OutcomeKind::NoResult:
        case OutcomeKind::FailureReported:
        case OutcomeKind::NotStarted:
        case OutcomeKind::ConnectFailed:
        case OutcomeKind::WorkerDied:
        case OutcomeKind::WorkerSilent:
            return {kStatusFailed};
        case OutcomeKind::NotConnected:
            return {kStatusNoHeadset, RefusalWords::DeviceDisconnect};
        case OutcomeKind::GoneBeforeTurn:
        case OutcomeKind::NoHeadset:
            return {kStatusNoHeadset};
        // No image that may be sent: the headset is left as it is (the
        // window says "No upgrade files found !").
        case OutcomeKind::FirmwareMissing:
            return {kStatusNoFirmware, RefusalWords::NoUpgradeFiles};
        case OutcomeKind::FirmwareUnusable:
        case OutcomeKind::ImageRefused:
        case OutcomeKind::ImageOlder:
            return {kStatusNoFirmware};
        case OutcomeKind::LockBusy:
            return {kStatusCannotRun, RefusalWords::Busy};
        case OutcomeKind::LockUnavailable:
        case OutcomeKind::CannotRun:
        case OutcomeKind::NoAccess:
        case OutcomeKind::SeveralFit:
            return {kStatusCannotRun};
        // The face adds the signal's number.
        case OutcomeKind::Stopped:
            return {kStatusSignalBase};
        // The image went out, but the headset's restart does not show it.
        case OutcomeKind::DidNotRestart:
        case OutcomeKind::NotBack:
            return {kStatusNotRestarted};
        case OutcomeKind::VersionUnexpected:
            return {kStatusUnexpectedVersion};
    }
    return {kStatusCannotRun};
}

// Only failures count: a station that saw no headset at all also ends with kStatusOk.
CliStatus ExitStatusOf(const StationTally& tally) { return tally.failed > 0 ? kStatusFailed : kStatusOk; }

CliStatus CombinedStatus(const std::vector<int>& statuses) {
    // Failure is looked for first because the maximum would hide it: {1, 3} gives 1, while {0, 3}
    // gives 3. An empty list gives kStatusOk.
    if (std::find(statuses.begin(), statuses.end(), kStatusFailed) != statuses.end()) return kStatusFailed;
    const auto highest = std::max_element(statuses.begin(), statuses.end());
    return highest == statuses.end() ? kStatusOk : static_cast<CliStatus>(*highest);
}
