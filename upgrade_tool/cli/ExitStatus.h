// How the command tells each verdict, in one table: its exit status at the
// end of an upgrade (the headset's verdict, or why its upgrade did not
// start), and which line says a refusal before any download.
#pragma once

#include <vector>

#include "CliStatus.h"
#include "Outcome.h"
#include "UpgradeSession.h"

// The line of a refusal: the verdict's own cause and advice, or one of the
// lines the command shares with the window's texts.
enum class RefusalWords { Own, NoUpgradeFiles, DeviceDisconnect, Busy };
struct CliVerdict {
    CliStatus status;
    RefusalWords refusal = RefusalWords::Own;
};
CliVerdict CliVerdictOf(OutcomeKind verdict);
inline CliStatus ExitStatusOf(OutcomeKind verdict) { return CliVerdictOf(verdict).status; }
// upgrade --all, of the statuses of its headsets: 0 when every one
// succeeded; else 1 when any failed; else the highest.
CliStatus CombinedStatus(const std::vector<int>& statuses);
// station: 1 when any headset failed, else 0.
struct StationTally;
CliStatus ExitStatusOf(const StationTally& tally);
