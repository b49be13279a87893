#include "Outcome.h"

#include "MurtelaHID.h"

namespace {

// The library's console texts that tell causes apart, as it writes them
// (GBK bytes where the text is Chinese).
constexpr const char* kRefusedText = "\xC9\xE8\xB1\xB8\xC9\xFD\xBC\xB6\xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC";
// Spelled as byte escapes so that the search compares GBK bytes whatever encoding this source is
// saved in.
constexpr const char* kFailureEventText = "\xB6\xC1\xC8\xA1\xB5\xBD\xC9\xFD\xBC\xB6\xCA\xA7\xB0\xDC\xCA\xC2\xBC\xFE";
constexpr const char* kResumeFailedText = "\xBD\xE2\xB3\xFD\xC1\xF7\xBF\xD8\xCA\xA7\xB0\xDC";
constexpr const char* kWriteFailedText = "Unable to write()";
constexpr const char* kReadFailedText = "Unable to read()";
constexpr const char* kOpenFailedText = "open file failed";

// One byte of a report is not image data, so the report counts divide by one less than the report
// size.
constexpr int kBytesPerReport = MURTELA_REPORT_SIZE - 1;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Only the end is trimmed; line feeds between lines of the text stay.
std::string WithoutLineFeeds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// The order of the tests is the rule here: the first one that fits decides, even when later ones
// would fit too. A result of 1 wins over everything, including a removal notice during the
// download.
Outcome ClassifyDownload(const DownloadFacts& facts) {
    Outcome outcome;
    outcome.libraryMessage = WithoutLineFeeds(facts.channelText);
    // Rounds up, since a partly filled last report is sent as well: if a report carried 63 bytes,
    // an image of 127 would need (127 + 62) / 63 = 3. An empty image gives 0.
    outcome.reportsTotal = static_cast<int>((facts.imageSize + kBytesPerReport - 1) / kBytesPerReport);
    // An estimate from the percentage, rounded down: 4162 reports at 48 percent give 1997. With no
    // progress seen (-1) or 0 percent the count stays 0. The product is taken in 64 bits because
    // reports times percent could exceed an int.
    if (facts.lastPercent > 0)
        outcome.reportsSent =
            static_cast<int>(static_cast<std::int64_t>(outcome.reportsTotal) * facts.lastPercent / 100);

    const std::string& console = facts.console;
    if (facts.result == 1) {
        outcome.kind = OutcomeKind::Successful;
    } else if (facts.removedDuring) {
        // Looked at before any text, so that read or write errors which the same unplugging left
        // on the console do not pass for a cause of their own.
        outcome.kind = OutcomeKind::Unplugged;
    } else if (facts.result < 0) {
        // The headset could not be reached again before the request (gone
        // since Connect) or the request could not be written.
        outcome.kind = OutcomeKind::Unplugged;
    } else if (Has(facts.channelText, "Enter update mode failed")) {
        // One status text stands for three causes, and only the console separates them. The
        // refusal is looked for first; a read error counts as an unplugged headset, and with
        // neither text the request simply went unanswered.
        outcome.kind = Has(console, kRefusedText)      ? OutcomeKind::Refused
                       : Has(console, kReadFailedText) ? OutcomeKind::Unplugged
                                                       : OutcomeKind::NoAnswer;
    } else if (Has(console, kFailureEventText)) {
        // From here on the result and the status text have settled nothing, so the console
        // decides. A failure the headset itself reported outranks a stall or a write error in the
        // same log.
        outcome.kind = OutcomeKind::FailureReported;
    } else if (Has(console, kOpenFailedText)) {
        outcome.kind = OutcomeKind::FirmwareUnusable;
        outcome.detail = "the library could not read the image";
    } else if (Has(console, kResumeFailedText)) {
        outcome.kind = OutcomeKind::FlowStall;
    } else if (Has(console, kWriteFailedText) && facts.lastPercent < 100) {
        // A write error explains the end only while progress stayed below 100. Once 100 was seen
        // the case falls through to NoResult, whatever write errors the console holds.
        outcome.kind = OutcomeKind::WriteFailures;
    } else {
        outcome.kind = OutcomeKind::NoResult;
    }
    return outcome;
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
        case OutcomeKind::CannotRun:
            return "cannot-run";
    }
    return "cannot-run";
}
