// The command's exit status at the end of an upgrade, in one table: how the
// download ended, or why it did not start.
#pragma once

#include "CliStatus.h"
#include "Outcome.h"
#include "UpgradeSession.h"

CliStatus ExitStatusOf(OutcomeKind outcome);
// Started ends nothing yet: kStatusOk.
CliStatus ExitStatusOf(UpgradeSession::Start start);
