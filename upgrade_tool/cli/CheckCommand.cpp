// qelvaro-cli check: what an upgrade would do to each headset present,
// rendered from the core's preview (UpgradePreview). Nothing is written to
// any headset: no session is made, the library is only loaded to know that
// an upgrade could run.
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "ConfiguredId.h"
#include "DeviceLibrary.h"
#include "ExeFolder.h"
#include "ExitStatus.h"
#include "ImageJson.h"
#include "SessionSettings.h"
#include "UpgradePreview.h"
#include "UpgradeRuns.h"

namespace {

// "due: would upgrade V_100 -> V_101", "up to date: V_101", "refused: ...".
std::string DecisionLine(const HeadsetPreview& preview) {
    // A due image without an announced version has nothing to compare, so that test comes first:
    // the two lines after it dereference image.announced. With a headset at V_100, an image
    // announcing V_100 reads "would reinstall V_100" and one announcing V_101 reads "V_100 ->
    // V_101".
    const Headset& headset = preview.headset;
    const ImageFacts& image = preview.image;
    switch (preview.decision) {
        case HeadsetPreview::Decision::Due:
            if (!image.announced) return "due: would upgrade " + headset.VersionText() + " with an unsigned image";
            if (*image.announced == headset.version) return "due: would reinstall " + headset.VersionText();
            return "due: would upgrade " + headset.VersionText() + " -> " + VersionText(*image.announced);
        case HeadsetPreview::Decision::UpToDate:
            return "up to date: " + headset.VersionText() + ", nothing would be sent";
        case HeadsetPreview::Decision::NoAccess:
            return "no access: " + NoAccessMessage(headset.Reason());
        case HeadsetPreview::Decision::Refused:
            break;
    }
    // Refused leaves the switch to end here, where the verdict is dereferenced unchecked: a
    // preview with that decision must carry one.
    return "refused (" + std::string(OutcomeName(preview.verdict->kind)) + "): " + OutcomeCause(*preview.verdict) +
           "; " + OutcomeAdvice(*preview.verdict);
}

int StatusOf(const HeadsetPreview& preview) {
    // No access is decided before the verdict is looked at, so such a headset gives
    // kStatusCannotRun with or without one. A preview with no verdict, as a due one may be, counts
    // as kStatusOk.
    if (preview.decision == HeadsetPreview::Decision::NoAccess) return kStatusCannotRun;
    return preview.verdict ? ExitStatusOf(preview.verdict->kind) : kStatusOk;
}

void Show(CliOutput& out, const HeadsetPreview& preview) {
    const Headset& headset = preview.headset;
    const std::string label = headset.Name() + ": ";
    // The same preview goes out twice, as labelled lines for people and then as one "headset"
    // event. A fact added to one form needs adding to the other.
    out.Line(label + headset.product + " " + headset.VersionText() + ", " + ImageFactsText(preview.image));
    if (!preview.image.sha256.empty()) out.Line(label + "image sha256 " + preview.image.sha256);
    out.Line(label + DecisionLine(preview));
    if (preview.interrupted) out.Line(label + InterruptedRunText(*preview.interrupted) + ": upgrade it again");

    // The image's facts come first, and QJsonObject's insert replaces a key that is already there:
    // a headset field named like an image field would overwrite it.
    QJsonObject fields = ImageFactsJson(preview.image);
    fields.insert("serial", QString::fromStdString(headset.serial));
    fields.insert("port", QString::fromStdString(headset.port));
    fields.insert("product", QString::fromStdString(headset.product));
    fields.insert("version", QString::fromStdString(headset.VersionText()));
    fields.insert("decision", PreviewDecisionName(preview.decision));
    fields.insert("due", preview.decision == HeadsetPreview::Decision::Due);
    // These three keys are absent without a verdict, so a reader of the event must treat them as
    // optional.
    if (preview.verdict) {
        fields.insert("outcome", OutcomeName(preview.verdict->kind));
        fields.insert("cause", QString::fromStdString(OutcomeCause(*preview.verdict)));
        fields.insert("advice", QString::fromStdString(OutcomeAdvice(*preview.verdict)));
    }
    if (preview.decision == HeadsetPreview::Decision::NoAccess)
        fields.insert("reason", QString::fromStdString(headset.Reason()));
    if (preview.interrupted) fields.insert("interrupted", InterruptedRunJson(*preview.interrupted));
    out.Event("headset", fields);
}

}  // namespace

int RunCheckCommand(const CliOptions& options, CliOutput& out) {
    // The same roots as an upgrade: its library, images and keys.
    const auto id = ReadConfiguredId(out, RootsUsed::Everything);
    if (!id) return kStatusCannotRun;
    // This comes before the headsets are looked for, so a library that cannot be used ends the
    // check with kStatusCannotRun even when nothing is plugged in.
    if (const std::string problem = LibraryProblem(LoadDeviceLibrary()); !problem.empty()) {
        out.Error(kStatusCannotRun, problem);
        return kStatusCannotRun;
    }
    const auto previews = PreviewUpgrades(*id, GetExeFolder(), ImagePolicyOf(options.reinstall, options.allowOlder),
                                          options.serial, options.port);
    // Nullopt and an empty list mean different things: the first is a device list that could not
    // be read (kStatusCannotRun), the second a list read with no headset that fits
    // (kStatusNoHeadset).
    if (!previews) {
        out.Error(kStatusCannotRun,
                  "the list of HID devices cannot be read (udev): check that /sys and /run/udev are available");
        return kStatusCannotRun;
    }
    if (previews->empty()) {
        // The line names the filters that were given: with --serial A1 it reads "no headset", the
        // ids, "with serial A1 is present: plug it in ...".
        std::string which = "no headset " + id->Text();
        if (!options.serial.empty()) which += " with serial " + options.serial;
        if (!options.port.empty()) which += " on port " + options.port;
        out.Error(kStatusNoHeadset, which + " is present: plug it in (list shows those present)");
        return kStatusNoHeadset;
    }
    int due = 0, upToDate = 0, noAccess = 0;
    std::vector<int> statuses;
    std::string left;  // the headsets an upgrade would not send an image to, for the error line
    for (const HeadsetPreview& preview : *previews) {
        // Several headsets may bring the same key problem with their images, so it goes through
        // NoticeOnce and not out.Line.
        for (const std::string& problem : preview.image.keyProblems) out.NoticeOnce(problem);
        Show(out, preview);
        statuses.push_back(StatusOf(preview));
        if (preview.decision == HeadsetPreview::Decision::Due) ++due;
        if (preview.decision == HeadsetPreview::Decision::UpToDate) ++upToDate;
        if (preview.decision == HeadsetPreview::Decision::NoAccess) ++noAccess;
        // Reads the status pushed just above for this headset. The word in brackets is the
        // verdict's name, or the decision's where there is no verdict, so that a headset without
        // access is explained too.
        if (statuses.back() != kStatusOk)
            left += (left.empty() ? "" : ", ") + preview.headset.Name() + " (" +
                    (preview.verdict ? OutcomeName(preview.verdict->kind) : PreviewDecisionName(preview.decision)) +
                    ")";
    }
    // Refused is what remains: 5 previews with 2 due, 1 up to date and 1 without access leave 1. A
    // decision added to the enum would be counted here until it has a counter of its own.
    const int refused = static_cast<int>(previews->size()) - due - upToDate - noAccess;
    out.Line("check: " + std::to_string(due) + " due, " + std::to_string(upToDate) + " up to date, " +
             std::to_string(refused) + " refused" +
             (noAccess > 0 ? ", " + std::to_string(noAccess) + " without access" : std::string()) +
             "; nothing was sent");
    // There is one status per preview, and at least one, since an empty list has returned above.
    const CliStatus status = CombinedStatus(statuses);
    if (status != kStatusOk)
        out.Error(status, "an upgrade would leave " + left + " as it is: the lines above say why and what to do");
    return status;
}
