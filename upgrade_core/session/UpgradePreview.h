// What an upgrade would do to each headset present, decided before any
// upgrade and without writing anything to any headset: each one's image is
// planned as the session plans it (PlanImage, the file named after the
// product string), and its decision is the verdict the session would give
// when the image is not sent (UpgradeSession::ImageVerdict). The headsets
// are only listed (ListHeadsets), which opens their nodes to test access
// and sends nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DeviceId.h"
#include "Headset.h"
#include "ImagePlan.h"
#include "Outcome.h"
#include "UpgradeHistory.h"

struct HeadsetPreview {
    enum class Decision {
        Due,       // the image would be sent
        UpToDate,  // its signed image announces the headset's own version
        Refused,   // its image would not be sent: verdict says why
        NoAccess,  // this user cannot open it: headset.Reason() says why
    };
    Headset headset;
    ImageFacts image;
    Decision decision = Decision::Refused;
    // The verdict an upgrade would end with before sending anything
    // (up-to-date, image-older, image-refused, firmware-missing,
    // firmware-unusable); Due and NoAccess have none.
    std::optional<Outcome> verdict;
    // The headset's last upgrade, when the history shows it interrupted
    // (UpgradeRuns.h); PreviewUpgrades looks it up.
    std::optional<HistoryRecord> interrupted;
};

// "due", "up-to-date", "refused", "no-access": the decision as the JSON and
// the tests name it.
const char* PreviewDecisionName(HeadsetPreview::Decision decision);

// The decision for one headset listed, with the image of programFolder
// (ending with '/') under policy.
HeadsetPreview PreviewHeadset(const Headset& headset, const std::wstring& programFolder, const ImagePolicy& policy);

// Every headset of id present that fits serial and port (empty: any), in
// the listing's order, each with its interrupted last upgrade; nullopt when
// the headsets cannot be listed.
std::optional<std::vector<HeadsetPreview>> PreviewUpgrades(DeviceId id, const std::wstring& programFolder,
                                                           const ImagePolicy& policy, const std::string& serial,
                                                           const std::string& port);
