// What a session tells its face (the window or the command), on the
// session's loop thread, in the order things happened.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Headset.h"
#include "ImagePlan.h"
#include "MurtelaHID.h"
#include "Outcome.h"
#include "UpgradeHistory.h"

struct SessionEvent {
    enum class Kind {
        HeadsetShown,    // a scan found the headset it connects to: headset, headsetsPresent, interrupted
        Connected,       // Connect ran: connectResult (1 connected), headset, reportIds, libraryMessage
        ConnectHeld,     // Connect waits: another program is upgrading this model
        AccessDenied,    // the headset is there but cannot be opened: denied, firstThisPlugIn
        ListingFailed,   // the present devices cannot be listed
        Removed,         // a device went away: the session is back to "not connected"
        UpgradeStarted,  // the download runs on the session's download thread (FirmwarePath() names the image)
        Progress,        // percent, whenever it grows
        Finished,        // the download ended: outcome (the download's own)
        EndNow,          // a request to end waited for the upgrade: end now
        RestartChecked,  // after a success, the headset's restart check as it ended (came back or not): restart
        Verdict,  // every upgrade's end, a refusal before the download too: outcome, after the restart check when one
                  // ran
        ImageChecked,   // the image for the headset was checked: image (not sent unless Sendable)
        HistoryFailed,  // a record could not be added to the history: problem
        SeveralFit,     // refuseSeveral: more than one headset fits the choice, none is taken: fitting
        Present,        // tellPresent: none fits the choice; the headsets present, whenever they change: present
    };
    Kind kind = Kind::Removed;
    Headset headset;
    int headsetsPresent = 0;  // of the configured ids, the shown one included
    std::int32_t connectResult = 0;
    std::array<std::uint8_t, MURTELA_MAX_ROUTES> reportIds{};
    std::uint8_t reportIdCount = 0;
    std::string libraryMessage;  // the status channel's text as it stands
    std::vector<Headset::NodeProblem> denied;
    bool firstThisPlugIn = false;
    int percent = 0;
    Outcome outcome;
    RestartCheck restart;
    ImageFacts image;
    std::string problem;
    std::vector<Headset> fitting;
    std::vector<Headset> present;
    // HeadsetShown: the headset's last upgrade in the history, when it was
    // interrupted (UpgradeRuns.h); told once a plug-in.
    std::optional<HistoryRecord> interrupted;
};
