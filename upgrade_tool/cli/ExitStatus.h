// The command's exit status at the end of an upgrade, in one table: the
// headset's verdict, or why its upgrade did not start.
#pragma once

#include <vector>

#include "CliStatus.h"
#include "Outcome.h"
#include "UpgradeSession.h"

CliStatus ExitStatusOf(OutcomeKind verdict);
// upgrade --all, of the statuses of its headsets: 0 when every one
// succeeded; else 1 when any failed; else the highest.
CliStatus CombinedStatus(const std::vector<int>& statuses);
// station: 1 when any headset failed, else 0.
struct StationTally;
CliStatus ExitStatusOf(const StationTally& tally);
