#include "Outcome.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

constexpr int kBytesPerReport = MURTELA_REPORT_SIZE - 1;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The library prints its progress ("48.07") after each data report it has
// written: the last one it printed tells how many were written, more
// exactly than the session's poll of the channel. Nullopt when none.
std::optional<double> LastPrintedProgress(std::string_view console) {
    while (!console.empty()) {
        const std::size_t cut = console.rfind('\n');
        const std::string_view line = cut == std::string_view::npos ? console : console.substr(cut + 1);
        console = cut == std::string_view::npos ? std::string_view() : console.substr(0, cut);
        // "48.07": digits, a dot, two digits.
        const std::size_t dot = line.find('.');
        if (dot == std::string_view::npos || dot == 0 || line.size() - dot != 3) continue;
        double percent = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), percent);
        if (error == std::errc() && end == line.data() + line.size() && percent >= 0 && percent <= 101) return percent;
    }
    return std::nullopt;
}

std::string WithoutLineFeeds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

Outcome ClassifyDownload(const DownloadFacts& facts) {
    Outcome outcome;
    outcome.libraryMessage = WithoutLineFeeds(facts.channelText);
    outcome.reportsTotal = static_cast<int>((facts.imageSize + kBytesPerReport - 1) / kBytesPerReport);
    if (const auto printed = LastPrintedProgress(facts.console)) {
        const double written = *printed * static_cast<double>(facts.imageSize) / 100.0 / kBytesPerReport;
        outcome.reportsSent = std::clamp(static_cast<int>(std::lround(written)), 0, outcome.reportsTotal);
    } else if (facts.lastPercent > 0) {
        outcome.reportsSent =
            static_cast<int>(static_cast<std::int64_t>(outcome.reportsTotal) * facts.lastPercent / 100);
    }

    const std::string& console = facts.console;
    if (facts.result == 1) {
        outcome.kind = OutcomeKind::Successful;
    } else if (facts.removedDuring) {
        outcome.kind = OutcomeKind::Unplugged;
    } else if (facts.result < 0) {
        // The headset could not be reached again before the request (gone
        // since Connect) or the request could not be written.
        outcome.kind = OutcomeKind::Unplugged;
    } else if (Has(facts.channelText, "Enter update mode failed")) {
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
        outcome.kind = OutcomeKind::WriteFailures;
    } else {
        outcome.kind = OutcomeKind::NoResult;
    }
    return outcome;
}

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

const char* OutcomeName(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Successful:
            return "successful";
        case OutcomeKind::Refused:
            return "refused";
        case OutcomeKind::NoAnswer:
            return "no-answer";
        case OutcomeKind::Unplugged:
            return "unplugged";
        case OutcomeKind::FlowStall:
            return "flow-control-stall";
        case OutcomeKind::WriteFailures:
            return "write-failures";
        case OutcomeKind::NoResult:
            return "no-result";
        case OutcomeKind::FailureReported:
            return "failure-reported";
        case OutcomeKind::FirmwareMissing:
            return "firmware-missing";
        case OutcomeKind::FirmwareUnusable:
            return "firmware-unusable";
        case OutcomeKind::LockBusy:
            return "lock-busy";
        case OutcomeKind::LockUnavailable:
            return "lock-unavailable";
        case OutcomeKind::ImageRefused:
            return "image-refused";
        case OutcomeKind::ImageOlder:
            return "image-older";
        case OutcomeKind::UpToDate:
            return "up-to-date";
        case OutcomeKind::CannotRun:
            return "cannot-run";
        case OutcomeKind::NotConnected:
            return "not-connected";
        case OutcomeKind::NotStarted:
            return "not-started";
        case OutcomeKind::DidNotRestart:
            return RestartCheckName(RestartCheck::Kind::DidNotRestart);
        case OutcomeKind::NotBack:
            return RestartCheckName(RestartCheck::Kind::NotBack);
        case OutcomeKind::VersionUnexpected:
            return RestartCheckName(RestartCheck::Kind::VersionUnexpected);
        case OutcomeKind::GoneBeforeTurn:
            return "gone-before-its-turn";
        case OutcomeKind::ConnectFailed:
            return "connect-failed";
        case OutcomeKind::NoAccess:
            return "no-access";
        case OutcomeKind::WorkerDied:
            return "worker-died";
        case OutcomeKind::WorkerSilent:
            return "stopped-answering";
        case OutcomeKind::SeveralFit:
            return "several-headsets";
        case OutcomeKind::NoHeadset:
            return "no-headset";
        case OutcomeKind::Stopped:
            return "stopped";
    }
    return "cannot-run";
}

Outcome OutcomeOf(OutcomeKind kind, std::string detail) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.detail = std::move(detail);
    return outcome;
}

std::optional<OutcomeKind> OutcomeKindNamed(const std::string& name) {
    for (const OutcomeKind kind : kEveryVerdict)
        if (name == OutcomeName(kind)) return kind;
    return std::nullopt;
}

namespace {

// "5 s": the library's stall limit, as its causes say it.
std::string StallSeconds() { return std::to_string(MURTELA_STALL_LIMIT_MS / 1000) + " s"; }

std::string WithDetail(const char* text, const std::string& detail) {
    return detail.empty() ? std::string(text) : std::string(text) + ": " + detail;
}

}  // namespace

std::string OutcomeCause(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Successful:
            return "the headset reported a successful upgrade";
        case OutcomeKind::Refused:
            return "the headset refused update mode";
        case OutcomeKind::NoAnswer:
            return "no answer from the headset to the update request";
        case OutcomeKind::Unplugged:
            if (outcome.reportsTotal <= 0) return "the headset was unplugged";
            return "the headset was unplugged after " + std::to_string(outcome.reportsSent) + " of " +
                   std::to_string(outcome.reportsTotal) + " reports were written";
        case OutcomeKind::FlowStall:
            return "the headset stopped the download (flow control) and did not resume within " + StallSeconds();
        case OutcomeKind::WriteFailures:
            return "data reports could not be written";
        case OutcomeKind::NoResult:
            return "no result from the headset within " + StallSeconds();
        case OutcomeKind::FailureReported:
            return "the headset reported a failed upgrade";
        case OutcomeKind::FirmwareMissing:
            return WithDetail("no firmware image for the headset", outcome.detail);
        case OutcomeKind::FirmwareUnusable:
            return WithDetail("the firmware image cannot be sent", outcome.detail);
        case OutcomeKind::LockBusy:
            return "another program is upgrading the headset";
        case OutcomeKind::LockUnavailable:
            return WithDetail("the headset's upgrade lock cannot be taken", outcome.detail);
        case OutcomeKind::ImageRefused:
        case OutcomeKind::ImageOlder:
            return WithDetail("the firmware image is not sent", outcome.detail);
        case OutcomeKind::UpToDate:
            return "the headset already has the image's version";
        case OutcomeKind::NotConnected:
            return "the headset went away before its upgrade started";
        case OutcomeKind::NotStarted:
            return WithDetail("the upgrade could not be started", outcome.detail);
        case OutcomeKind::DidNotRestart:
        case OutcomeKind::NotBack:
        case OutcomeKind::VersionUnexpected:
            if (outcome.restart) return "the upgrade was sent, but " + RestartCheckText(*outcome.restart);
            return "the upgrade was sent, but its restart was not seen";
        case OutcomeKind::GoneBeforeTurn:
            return "the headset was unplugged before its turn";
        case OutcomeKind::ConnectFailed:
            return WithDetail("the headset did not connect", outcome.detail);
        case OutcomeKind::NoAccess:
            return WithDetail("the headset is present but cannot be opened", outcome.detail);
        case OutcomeKind::WorkerDied:
            return outcome.detail.empty() ? "the upgrade's worker ended before its verdict" : outcome.detail;
        case OutcomeKind::WorkerSilent:
            return "its upgrade stopped answering" + (outcome.detail.empty() ? "" : " " + outcome.detail);
        case OutcomeKind::SeveralFit:
            return (outcome.detail.empty() ? "several headsets fit the choice" : outcome.detail) +
                   " and none was chosen";
        case OutcomeKind::NoHeadset:
            return outcome.detail.empty() ? "no headset connected" : outcome.detail;
        case OutcomeKind::Stopped:
            return outcome.detail.empty() ? "stopped before an upgrade was started" : outcome.detail;
        case OutcomeKind::CannotRun:
            break;
    }
    return WithDetail("the upgrade cannot run", outcome.detail);
}

std::string OutcomeAdvice(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Successful:
            return "wait for the headset to restart with the new firmware";
        case OutcomeKind::Refused:
        case OutcomeKind::FailureReported:
            return "plug the headset in again and try again; if it fails again, check that the firmware image is "
                   "meant for this headset";
        case OutcomeKind::NoAnswer:
        case OutcomeKind::FlowStall:
            return "plug the headset in again and try again";
        case OutcomeKind::Unplugged:
            return "plug the headset in again, leave it plugged in until the upgrade has ended, and try again";
        case OutcomeKind::WriteFailures:
            return "plug the headset in again, directly into the computer rather than through a hub, and try again";
        case OutcomeKind::NoResult:
            return "wait for the headset to restart; if it does not show the new version, plug it in again and try "
                   "again";
        case OutcomeKind::FirmwareMissing:
            return "install the firmware image for this headset into the program folder";
        case OutcomeKind::FirmwareUnusable:
            return "replace the firmware image with a readable, non-empty file";
        case OutcomeKind::LockBusy:
            return "wait until the other upgrade has ended, then try again";
        case OutcomeKind::LockUnavailable:
            return "plug the headset in again and try again; if it happens again, check that its /dev/hidraw nodes "
                   "are character devices that you can open";
        case OutcomeKind::ImageRefused:
            return "the headset was left as it is";  // the detail says what to do
        case OutcomeKind::ImageOlder:
            return "install a newer image, or allow the older one explicitly (qelvaro-cli upgrade --allow-older)";
        case OutcomeKind::UpToDate:
            return "nothing to do (qelvaro-cli upgrade --reinstall sends it again)";
        case OutcomeKind::NotConnected:
            return "plug it in and try again";
        case OutcomeKind::NotStarted:
            return "try again once the running upgrade has ended; if it fails again, restart the program";
        case OutcomeKind::DidNotRestart:
        case OutcomeKind::NotBack:
            return "unplug the headset, plug it in again and check its version with list";
        case OutcomeKind::VersionUnexpected:
            return "the upgrade did not take: plug the headset in again and try again; if it fails again, check "
                   "that the firmware image is meant for this headset";
        case OutcomeKind::GoneBeforeTurn:
            return "plug it in again and upgrade it with --serial or --port (list shows them)";
        case OutcomeKind::ConnectFailed:
            return "unplug the headset, plug it in again and try again";
        case OutcomeKind::NoAccess:
            return AtTheSeat() ? "install the package's udev rule, which gives the user at the seat access, and plug "
                                 "the headset in again; or run qelvaro-cli as root"
                               : "you are not at the seat, and the udev rule gives access only to the user at the "
                                 "seat: run qelvaro-cli as root (sudo), or as a user with rights to the headset's "
                                 "nodes";
        case OutcomeKind::WorkerDied:
        case OutcomeKind::WorkerSilent:
            return "its upgrade is recorded as interrupted: plug the headset in again and upgrade it again";
        case OutcomeKind::SeveralFit:
            return "choose one with --serial or --port, or upgrade them all, one after another, with --all";
        case OutcomeKind::NoHeadset:
            return "plug it in, or wait longer with --wait";
        case OutcomeKind::Stopped:
            return "nothing was written to the headset: run the upgrade again";
        case OutcomeKind::CannotRun:
            break;
    }
    return "check the program's installation and that the headset is plugged in, then try again";
}

const char* RestartCheckName(RestartCheck::Kind kind) {
    switch (kind) {
        case RestartCheck::Kind::Verified:
            return "verified";
        case RestartCheck::Kind::VersionUnexpected:
            return "version-unexpected";
        case RestartCheck::Kind::DidNotRestart:
            return "did-not-restart";
        case RestartCheck::Kind::NotBack:
            return "not-back";
    }
    return "not-back";
}

std::string RestartCheckText(const RestartCheck& check) {
    const std::string within = " within " + std::to_string(check.timeoutSeconds) + " s";
    switch (check.kind) {
        case RestartCheck::Kind::Verified:
            return "verified: " + VersionText(check.before) + " -> " + VersionText(check.after);
        case RestartCheck::Kind::VersionUnexpected:
            return "the headset came back with " + VersionText(check.after) + ", the image announced " +
                   VersionText(check.expected.value_or(0));
        case RestartCheck::Kind::DidNotRestart:
            return "the headset did not restart" + within;
        case RestartCheck::Kind::NotBack:
            return "the headset did not come back" + within;
    }
    return {};
}
