/*
 * Tells what an upgrade would do by running the session's planning without its Connect or
 * download. PreviewUpgrades lists the headsets, filters them by serial and port, and has
 * PreviewHeadset plan and judge each one. It then adds the interrupted run from the history, which
 * a direct call of PreviewHeadset leaves unset.
 */
#include "UpgradePreview.h"

#include "HeadsetListing.h"
#include "UpgradeRuns.h"
#include "UpgradeSession.h"

const char* PreviewDecisionName(HeadsetPreview::Decision decision) {
    switch (decision) {
        case HeadsetPreview::Decision::Due:
            return "due";
        case HeadsetPreview::Decision::UpToDate:
            return "up-to-date";
        case HeadsetPreview::Decision::Refused:
            return "refused";
        case HeadsetPreview::Decision::NoAccess:
            return "no-access";
    }
    // Only a value outside the enumerators gets here.
    return "refused";
}

HeadsetPreview PreviewHeadset(const Headset& headset, const std::wstring& programFolder, const ImagePolicy& policy) {
    HeadsetPreview preview;
    preview.headset = headset;
    // The session's own plan: the same file, the same keys, the same policy.
    // The sealed copy it makes is closed again with the plan.
    preview.image = PlanImage(programFolder, headset, policy).facts;
    // Access goes before the image: a headset that cannot be opened is NoAccess even when its
    // image is up to date or missing. The image facts are filled in all the same.
    if (!headset.Accessible()) {
        preview.decision = HeadsetPreview::Decision::NoAccess;
    } else if (preview.image.Sendable()) {
        preview.decision = HeadsetPreview::Decision::Due;
    } else {
        // ImageVerdict is asked only for an image that is not sendable, as it has no verdict for
        // one that would be sent.
        preview.verdict = UpgradeSession::ImageVerdict(preview.image);
        // Up-to-date alone is set apart; an older image, for example, has the verdict ImageOlder
        // and the decision Refused.
        preview.decision = preview.verdict->kind == OutcomeKind::UpToDate ? HeadsetPreview::Decision::UpToDate
                                                                          : HeadsetPreview::Decision::Refused;
    }
    return preview;
}

std::optional<std::vector<HeadsetPreview>> PreviewUpgrades(DeviceId id, const std::wstring& programFolder,
                                                           const ImagePolicy& policy, const std::string& serial,
                                                           const std::string& port) {
    const auto headsets = ListHeadsets(id);
    // Kept apart from an empty vector, which means that the listing worked and no headset fits.
    if (!headsets) return std::nullopt;
    std::vector<HeadsetPreview> previews;
    for (const Headset& headset : *headsets) {
        if (!headset.Fits(serial, port)) continue;
        previews.push_back(PreviewHeadset(headset, programFolder, policy));
        previews.back().interrupted = InterruptedLastUpgrade(headset);
    }
    return previews;
}
