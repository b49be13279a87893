/*
 * Turns the facts gathered around an upgrade into one verdict, and tells that verdict as a name, a
 * cause and advice. ClassifyDownload picks the kind from the download's result, the removal notice
 * and the library's texts; VerdictAfterRestart may then replace it with what the restart check
 * found. RowOf is a compile-time table with one row per kind, from which the name, cause and
 * advice functions read and from which the list behind EveryVerdict is counted. No mutable state
 * is kept between calls.
 */
#include "Outcome.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <array>
#include <string_view>

#include "Headset.h"

#include "MurtelaHID.h"
#include "MurtelaHID_limits.h"
#include "MurtelaHID_texts.h"

namespace {

// The library's console texts that tell causes apart, as it writes them
// (its GBK bytes where the text is Chinese).
constexpr const char* kRefusedText = GBK_UPDATE_INIT_FAILED;
constexpr const char* kFailureEventText = GBK_FAILURE_EVENT;
constexpr const char* kResumeFailedText = GBK_FLOW_RESUME_FAILED;
constexpr const char* kWriteFailedText = "Unable to write()";
constexpr const char* kReadFailedText = "Unable to read()";
constexpr const char* kOpenFailedText = "open file failed";

// One byte of each report is not image data, so a full report moves one byte less than its size.
constexpr int kBytesPerReport = MURTELA_REPORT_SIZE - 1;

// The restart's verdicts are named as its check is.
constexpr const char* kDidNotRestartName = "did-not-restart";
constexpr const char* kNotBackName = "not-back";
constexpr const char* kVersionUnexpectedName = "version-unexpected";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The library prints its progress ("48.07") after each data report it has
// written: the last one it printed tells how many were written, more
// exactly than the session's poll of the channel. Nullopt when none.
std::optional<double> LastPrintedProgress(std::string_view console) {
    // The text is walked from its end, one line per turn, and the first line that parses wins.
    // When no line feed is left, the rest is taken as a line and console becomes empty, which ends
    // the loop.
    while (!console.empty()) {
        const std::size_t cut = console.rfind('\n');
        const std::string_view line = cut == std::string_view::npos ? console : console.substr(cut + 1);
        console = cut == std::string_view::npos ? std::string_view() : console.substr(0, cut);
        // "48.07": digits, a dot, two digits.
        const std::size_t dot = line.find('.');
        // The difference counts the dot and what follows it: 5 - 2 = 3 for "48.07", 6 - 3 = 3 for
        // "100.00". A line that still ends in a carriage return gives 4 and is skipped.
        if (dot == std::string_view::npos || dot == 0 || line.size() - dot != 3) continue;
        double percent = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), percent);
        // from_chars stops at the first character it cannot use, so end must reach the line's end:
        // "48.0x" stops at the x and is refused. A value slightly above 100 is let through, and
        // the caller clamps the count made from it.
        if (error == std::errc() && end == line.data() + line.size() && percent >= 0 && percent <= 101) return percent;
    }
    return std::nullopt;
}

// Works on its own copy and cuts only the tail; line feeds inside the text stay.
std::string WithoutLineFeeds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// The first test that holds decides the kind, so the order of the tests is part of the result:
// several of these signs can be present at once. The report counts are filled whatever the verdict
// is.
Outcome ClassifyDownload(const DownloadFacts& facts) {
    Outcome outcome;
    outcome.libraryMessage = WithoutLineFeeds(facts.channelText);
    // Rounds up, so that a last, partly filled report counts. If a report held 63 bytes, 127 bytes
    // would give (127 + 62) / 63 = 3 reports and 126 bytes 188 / 63 = 2. An empty image gives 0.
    outcome.reportsTotal = static_cast<int>((facts.imageSize + kBytesPerReport - 1) / kBytesPerReport);
    if (const auto printed = LastPrintedProgress(facts.console)) {
        // Goes back from a share of the image's bytes to reports: at 63 bytes a report, 48.07
        // percent of 100000 bytes is 48070 bytes or 763.02 reports, rounded to 763.
        const double written = *printed * static_cast<double>(facts.imageSize) / 100.0 / kBytesPerReport;
        outcome.reportsSent = std::clamp(static_cast<int>(std::lround(written)), 0, outcome.reportsTotal);
    } else if (facts.lastPercent > 0) {
        // The polled percentage is a whole number, so this count is coarser: 48 percent of 1588
        // reports gives 762. The product is formed in 64 bits because it may not fit an int. A
        // lastPercent of 0 or -1 leaves the count at 0.
        outcome.reportsSent =
            static_cast<int>(static_cast<std::int64_t>(outcome.reportsTotal) * facts.lastPercent / 100);
    }

    const std::string& console = facts.console;
    // Success is tested before the removal: a headset that restarts into its new firmware goes
    // away too, and a notice of that must not turn a success into Unplugged.
    if (facts.result == 1) {
        outcome.kind = OutcomeKind::Successful;
    } else if (facts.removedDuring) {
        outcome.kind = OutcomeKind::Unplugged;
    } else if (facts.result < 0) {
        // The headset could not be reached again before the request (gone
        // since Connect) or the request could not be written.
        outcome.kind = OutcomeKind::Unplugged;
    } else if (Has(facts.channelText, "Enter update mode failed")) {
        // The channel has one text for several causes, so the console decides between them. The
        // refusal text is looked for first and wins when a failed read is there too; with neither,
        // the request counts as unanswered.
        outcome.kind = Has(console, kRefusedText)      ? OutcomeKind::Refused
                       : Has(console, kReadFailedText) ? OutcomeKind::Unplugged
                                                       : OutcomeKind::NoAnswer;
    } else if (Has(console, kFailureEventText)) {
        outcome.kind = OutcomeKind::FailureReported;
    } else if (Has(console, kOpenFailedText)) {
        outcome.kind = OutcomeKind::FirmwareUnusable;
        outcome.detail = "the library could not read the image";
    } else if (Has(console, kResumeFailedText)) {
        outcome.kind = OutcomeKind::FlowStall;
    } else if (Has(console, kWriteFailedText) && facts.lastPercent < 100) {
        // The console covers the whole download, so a failed write may have been followed by
        // others that went through. It is taken as the cause only when progress stayed below 100,
        // which includes -1 for none seen; at 100 the verdict is NoResult.
        outcome.kind = OutcomeKind::WriteFailures;
    } else {
        outcome.kind = OutcomeKind::NoResult;
    }
    return outcome;
}

// Changes only restart and kind, so the report counts and the library's message carry over. The
// kind passed in is not looked at: Verified leaves it standing and the other checks overwrite it,
// so this is for successful downloads only.
Outcome VerdictAfterRestart(Outcome download, const RestartCheck& check) {
    download.restart = check;
    switch (check.kind) {
        case RestartCheck::Kind::Verified:
            break;
        case RestartCheck::Kind::VersionUnexpected:
            download.kind = OutcomeKind::VersionUnexpected;
            break;
        case RestartCheck::Kind::DidNotRestart:
            download.kind = OutcomeKind::DidNotRestart;
            break;
        case RestartCheck::Kind::NotBack:
            download.kind = OutcomeKind::NotBack;
            break;
    }
    return download;
}

namespace {

// "5 s": the library's stall limit, as its causes say it.
std::string StallSeconds() { return std::to_string(MURTELA_STALL_LIMIT_MS / 1000) + " s"; }

// How a verdict's detail joins its cause.
enum class Detail {
    None,
    After,    // "cause: detail"
    Instead,  // the detail is the cause, when there is one
};

using TextOf = std::string (*)(const Outcome&);

// One verdict as every face tells it: its name, its cause (a text, with its
// detail; or made of the outcome's facts) and what the user can do.
struct VerdictRow {
    // A null name marks a value that is no verdict; kVerdictCount relies on it.
    const char* name = nullptr;
    const char* cause = "";
    Detail detail = Detail::None;
    // A plain function pointer keeps the row usable in constant expressions, and the lambdas below
    // convert to it because they capture nothing. When it is set, OutcomeCause ignores the detail
    // mode, so the function itself must put in outcome.detail if it is to be shown.
    TextOf causeOf = nullptr;  // in place of cause
    const char* advice = "";
    TextOf adviceOf = nullptr;  // in place of advice
};

constexpr const char* kTryAgainCheckImage =
    "plug the headset in again and try again; if it fails again, check that the firmware image is meant for this "
    "headset";
constexpr const char* kCheckVersion = "unplug the headset, plug it in again and check its version with list";
constexpr const char* kUpgradeAgain =
    "its upgrade is recorded as interrupted: plug the headset in again and upgrade it again";

// A DidNotRestart check of 30 seconds gives "the upgrade was sent, but the headset did not restart
// within 30 s". The second text serves an outcome that carries no check, such as one made by
// OutcomeOf.
std::string RestartCause(const Outcome& outcome) {
    if (outcome.restart) return "the upgrade was sent, but " + RestartCheckText(*outcome.restart);
    return "the upgrade was sent, but its restart was not seen";
}

// A kind is one row: a kind without one does not build (-Werror=switch).
constexpr VerdictRow RowOf(OutcomeKind kind) {
    // There is no default label, since one would silence the warning about a missing kind. Fields
    // must be named in the order VerdictRow declares them; those left out keep their defaults.
    switch (kind) {
        case OutcomeKind::Successful:
            return {.name = "successful",
                    .cause = "the headset reported a successful upgrade",
                    .advice = "wait for the headset to restart with the new firmware"};
        case OutcomeKind::Refused:
            return {.name = "refused", .cause = "the headset refused update mode", .advice = kTryAgainCheckImage};
        case OutcomeKind::NoAnswer:
            return {.name = "no-answer",
                    .cause = "no answer from the headset to the update request",
                    .advice = "plug the headset in again and try again"};
        case OutcomeKind::Unplugged:
            return {
                .name = "unplugged",
                .causeOf =
                    [](const Outcome& outcome) {
                        // The total is 0 when the outcome did not come from ClassifyDownload or
                        // the image size was 0; the sentence then leaves the numbers out.
                        if (outcome.reportsTotal <= 0) return std::string("the headset was unplugged");
                        return "the headset was unplugged after " + std::to_string(outcome.reportsSent) + " of " +
                               std::to_string(outcome.reportsTotal) + " reports were written";
                    },
                .advice = "plug the headset in again, leave it plugged in until the upgrade has ended, and try again"};
        case OutcomeKind::FlowStall:
            return {.name = "flow-control-stall",
                    .causeOf =
                        [](const Outcome&) {
                            return "the headset stopped the download (flow control) and did not resume within " +
                                   StallSeconds();
                        },
                    .advice = "plug the headset in again and try again"};
        case OutcomeKind::WriteFailures:
            return {
                .name = "write-failures",
                .cause = "data reports could not be written",
                .advice =
                    "plug the headset in again, directly into the computer rather than through a hub, and try again"};
        case OutcomeKind::NoResult:
            return {
                .name = "no-result",
                .causeOf = [](const Outcome&) { return "no result from the headset within " + StallSeconds(); },
                .advice =
                    "wait for the headset to restart; if it does not show the new version, plug it in again and try "
                    "again"};
        case OutcomeKind::FailureReported:
            return {.name = "failure-reported",
                    .cause = "the headset reported a failed upgrade",
                    .advice = kTryAgainCheckImage};
        case OutcomeKind::FirmwareMissing:
            return {.name = "firmware-missing",
                    .cause = "no firmware image for the headset",
                    .detail = Detail::After,
                    .advice = "install the firmware image for this headset into the program folder"};
        case OutcomeKind::FirmwareUnusable:
            return {.name = "firmware-unusable",
                    .cause = "the firmware image cannot be sent",
                    .detail = Detail::After,
                    .advice = "replace the firmware image with a readable, non-empty file"};
        case OutcomeKind::LockBusy:
            // No detail mode is set, so a detail stored with this verdict does not show in its
            // cause.
            return {.name = "lock-busy",
                    .cause = "another program is upgrading the headset",
                    .advice = "wait until the other upgrade has ended, then try again"};
        case OutcomeKind::LockUnavailable:
            return {.name = "lock-unavailable",
                    .cause = "the headset's upgrade lock cannot be taken",
                    .detail = Detail::After,
                    .advice =
                        "plug the headset in again and try again; if it happens again, check that its /dev/hidraw "
                        "nodes are "
                        "character devices that you can open"};
        case OutcomeKind::ImageRefused:
            return {.name = "image-refused",
                    .cause = "the firmware image is not sent",
                    .detail = Detail::After,
                    .advice = "the headset was left as it is"};  // the detail says what to do
        case OutcomeKind::ImageOlder:
            return {.name = "image-older",
                    .cause = "the firmware image is not sent",
                    .detail = Detail::After,
                    .advice =
                        "install a newer image, or allow the older one explicitly (qelvaro-cli upgrade --allow-older)"};
        case OutcomeKind::UpToDate:
            return {.name = "up-to-date",
                    .cause = "the headset already has the image's version",
                    .advice = "nothing to do (qelvaro-cli upgrade --reinstall sends it again)"};
        case OutcomeKind::CannotRun:
            return {.name = "cannot-run",
                    .cause = "the upgrade cannot run",
                    .detail = Detail::After,
                    .advice = "check the program's installation and that the headset is plugged in, then try again"};
        case OutcomeKind::NotConnected:
            return {.name = "not-connected",
                    .cause = "the headset went away before its upgrade started",
                    .advice = "plug it in and try again"};
        case OutcomeKind::NotStarted:
            return {.name = "not-started",
                    .cause = "the upgrade could not be started",
                    .detail = Detail::After,
                    .advice = "try again once the running upgrade has ended; if it fails again, restart the program"};
        case OutcomeKind::DidNotRestart:
            return {.name = kDidNotRestartName, .causeOf = RestartCause, .advice = kCheckVersion};
        case OutcomeKind::NotBack:
            return {.name = kNotBackName, .causeOf = RestartCause, .advice = kCheckVersion};
        case OutcomeKind::VersionUnexpected:
            return {
                .name = kVersionUnexpectedName,
                .causeOf = RestartCause,
                .advice =
                    "the upgrade did not take: plug the headset in again and try again; if it fails again, check that "
                    "the firmware image is meant for this headset"};
        case OutcomeKind::GoneBeforeTurn:
            return {.name = "gone-before-its-turn",
                    .cause = "the headset was unplugged before its turn",
                    .advice = "plug it in again and upgrade it with --serial or --port (list shows them)"};
        case OutcomeKind::ConnectFailed:
            return {.name = "connect-failed",
                    .cause = "the headset did not connect",
                    .detail = Detail::After,
                    .advice = "unplug the headset, plug it in again and try again"};
        case OutcomeKind::NoAccess:
            return {.name = "no-access",
                    .cause = "the headset is present but cannot be opened",
                    .detail = Detail::After,
                    .adviceOf = [](const Outcome&) {
                        return std::string(
                            AtTheSeat()
                                ? "install the package's udev rule, which gives the user at the seat access, and plug "
                                  "the headset in again; or run qelvaro-cli as root"
                                : "you are not at the seat, and the udev rule gives access only to the user at the "
                                  "seat: run qelvaro-cli as root (sudo), or as a user with rights to the headset's "
                                  "nodes");
                    }};
        case OutcomeKind::WorkerDied:
            return {.name = "worker-died",
                    .cause = "the upgrade's worker ended before its verdict",
                    .detail = Detail::Instead,
                    .advice = kUpgradeAgain};
        case OutcomeKind::WorkerSilent:
            return {.name = "stopped-answering",
                    .causeOf =
                        [](const Outcome& outcome) {
                            // The detail follows after a space, without a colon, so it has to read
                            // on from "answering".
                            return "its upgrade stopped answering" +
                                   (outcome.detail.empty() ? "" : " " + outcome.detail);
                        },
                    .advice = kUpgradeAgain};
        case OutcomeKind::SeveralFit:
            return {.name = "several-headsets",
                    .causeOf =
                        [](const Outcome& outcome) {
                            return (outcome.detail.empty() ? "several headsets fit the choice" : outcome.detail) +
                                   " and none was chosen";
                        },
                    .advice = "choose one with --serial or --port, or upgrade them all, one after another, with --all"};
        case OutcomeKind::NoHeadset:
            return {.name = "no-headset",
                    .cause = "no headset connected",
                    .detail = Detail::Instead,
                    .advice = "plug it in, or wait longer with --wait"};
        case OutcomeKind::Stopped:
            return {.name = "stopped",
                    .cause = "stopped before an upgrade was started",
                    .detail = Detail::Instead,
                    .advice = "nothing was written to the headset: run the upgrade again"};
    }
    // Reached only by numbers outside the enum; it is what stops kVerdictCount's loop.
    return {};  // no verdict: no name
}

// The kinds are numbered from 0, each with its row: they end at the first number without one.
constexpr std::size_t kVerdictCount = [] {
    // OutcomeKind has a fixed underlying type, so casting a number past its last kind is well
    // defined. Stopped is number 28 and 29 has no row, so the count is 29. A gap in the numbering
    // would end the count early and drop the later kinds from kEvery.
    std::size_t count = 0;
    while (RowOf(static_cast<OutcomeKind>(count)).name) ++count;
    return count;
}();

constexpr auto kEvery = [] {
    std::array<OutcomeKind, kVerdictCount> every{};
    for (std::size_t at = 0; at < every.size(); ++at) every[at] = static_cast<OutcomeKind>(at);
    return every;
}();

}  // namespace

std::span<const OutcomeKind> EveryVerdict() { return kEvery; }

const char* OutcomeName(OutcomeKind kind) {
    // The result is never null: a number outside the enum is told as "cannot-run".
    const char* name = RowOf(kind).name;
    return name ? name : RowOf(OutcomeKind::CannotRun).name;
}

// The report counts stay 0 and restart stays empty, so an Unplugged made here is told without
// numbers.
Outcome OutcomeOf(OutcomeKind kind, std::string detail) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.detail = std::move(detail);
    return outcome;
}

// Compares whole names, case included; an unknown or empty name gives nullopt. The kinds in kEvery
// all have a name, so no null pointer is compared. After a name changes in RowOf, lines written
// with the old one are no longer recognised here.
std::optional<OutcomeKind> OutcomeKindNamed(const std::string& name) {
    for (const OutcomeKind kind : kEvery)
        if (name == RowOf(kind).name) return kind;
    return std::nullopt;
}

// A causeOf comes before the row's fixed text. Otherwise the detail mode decides: FirmwareUnusable
// with the detail "the library could not read the image" gives "the firmware image cannot be sent:
// the library could not read the image". NoHeadset gives its detail alone, or "no headset
// connected" when that is empty.
std::string OutcomeCause(const Outcome& outcome) {
    const VerdictRow row = RowOf(outcome.kind);
    if (row.causeOf) return row.causeOf(outcome);
    if (outcome.detail.empty() || row.detail == Detail::None) return row.cause;
    if (row.detail == Detail::Instead) return outcome.detail;
    return std::string(row.cause) + ": " + outcome.detail;
}

std::string OutcomeAdvice(const Outcome& outcome) {
    const VerdictRow row = RowOf(outcome.kind);
    return row.adviceOf ? row.adviceOf(outcome) : std::string(row.advice);
}

// The three failure names are the constants RowOf uses too, so a check and the verdict made from
// it read the same. Verified differs, as its verdict keeps the name "successful".
const char* RestartCheckName(RestartCheck::Kind kind) {
    switch (kind) {
        case RestartCheck::Kind::Verified:
            return "verified";
        case RestartCheck::Kind::VersionUnexpected:
            return kVersionUnexpectedName;
        case RestartCheck::Kind::DidNotRestart:
            return kDidNotRestartName;
        case RestartCheck::Kind::NotBack:
            break;
    }
    return kNotBackName;
}

std::string RestartCheckText(const RestartCheck& check) {
    const std::string within = " within " + std::to_string(check.timeoutSeconds) + " s";
    switch (check.kind) {
        case RestartCheck::Kind::Verified:
            return "verified: " + VersionText(check.before) + " -> " + VersionText(check.after);
        case RestartCheck::Kind::VersionUnexpected:
            // RestartWatch reports this kind only when expected is set; the 0 serves a check built
            // without it.
            return "the headset came back with " + VersionText(check.after) + ", the image announced " +
                   VersionText(check.expected.value_or(0));
        case RestartCheck::Kind::DidNotRestart:
            return "the headset did not restart" + within;
        case RestartCheck::Kind::NotBack:
            return "the headset did not come back" + within;
    }
    return {};
}
