// How an upgrade ended: one verdict per headset, which folds the image
// decision (not sent, older, up to date), the download's outcome and the
// restart check after a success into one value. The library's download
// returns only 1, 0 or -1 and says "Enter update mode failed" or "Update
// fail" for several causes; the session tells them apart from what it saw
// around the call.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

// After a successful upgrade the headset restarts into its new firmware:
// it goes away and comes back. What the session saw of it.
struct RestartCheck {
    enum class Kind {
        Verified,           // it went away and came back
        VersionUnexpected,  // it came back with another version than the image announced
        DidNotRestart,      // it never went away within the time-out
        NotBack,            // it went away and did not come back within the time-out
    };
    Kind kind = Kind::DidNotRestart;
    // It came back, as announced or not: after is its version then.
    bool CameBack() const { return kind == Kind::Verified || kind == Kind::VersionUnexpected; }
    std::uint16_t before = 0;               // its version before the upgrade
    std::uint16_t after = 0;                // its version when back (Verified, VersionUnexpected)
    std::optional<std::uint16_t> expected;  // the version the image announces, when it does
    int timeoutSeconds = 0;                 // how long the session waited
    std::string port;                       // the port it came back on (Verified, VersionUnexpected)

    bool Succeeded() const { return kind == Kind::Verified; }
};

enum class OutcomeKind {
    Successful,
    Refused,           // the headset refused update mode
    NoAnswer,          // no answer to the update request
    Unplugged,         // the headset went away during the download
    FlowStall,         // the headset paused the download and never resumed
    WriteFailures,     // data reports could not be written
    NoResult,          // the image went out, no result came
    FailureReported,   // the headset reported a failed upgrade
    FirmwareMissing,   // no image for the headset's product
    FirmwareUnusable,  // the image cannot be sent (detail says why)
    LockBusy,          // another program is upgrading the headset
    LockUnavailable,   // the headset's upgrade lock cannot be taken for another reason (detail says why)
    ImageRefused,      // the image's signature or its model does not pass (detail says why)
    ImageOlder,        // the image announces an older version than the headset's (detail: both)
    UpToDate,          // the image announces the version the headset already has: nothing sent
    CannotRun,         // no library, no configuration (detail says why)
    NotConnected,      // no connected headset to start with: it went away
    NotStarted,        // the download could not be started (detail says why: no thread, one runs already)
    // After a successful download, what its restart check found (restart says more):
    DidNotRestart,      // the headset never went away
    NotBack,            // it went away and did not come back
    VersionUnexpected,  // it came back with another version than the image announced
    // Decided around a session, by whoever runs it (the station, the command):
    GoneBeforeTurn,  // the headset was unplugged before its session began
    ConnectFailed,   // the headset was there but did not connect (detail: the library's text)
    NoAccess,        // the headset is there but this user cannot open it (detail: why)
    WorkerDied,      // the process that ran its session ended before its verdict (detail: how)
    WorkerSilent,    // that process stopped answering and was stopped (detail: where it was)
    SeveralFit,      // several headsets fit the choice, none was taken (detail: which)
    NoHeadset,       // none fit the choice within the wait (detail: what was waited for)
    Stopped,         // a signal stopped the run before an upgrade began (detail: which, where)
};

// Every verdict, in the order of OutcomeKind, for the tables that list them all.
std::span<const OutcomeKind> EveryVerdict();

struct Outcome {
    OutcomeKind kind = OutcomeKind::CannotRun;
    std::string libraryMessage;           // the status channel's last text, without its line feeds
    std::string detail;                   // what else is known: a path, a reason
    int reportsSent = 0;                  // Unplugged: data reports written to the headset, of
    int reportsTotal = 0;                 // the image's whole count
    std::optional<RestartCheck> restart;  // the restart check after a successful download, when one ran

    // A success: the headset has the image (checked after its restart when
    // that was watched), or already had its version.
    bool Succeeded() const { return kind == OutcomeKind::Successful || kind == OutcomeKind::UpToDate; }
    // It came back from its restart (as announced or not): its version then is restart->after.
    bool CameBack() const { return restart && restart->CameBack(); }
    // The version it came back with; nullopt when it did not come back.
    std::optional<std::uint16_t> VersionBack() const {
        return CameBack() ? std::optional(restart->after) : std::nullopt;
    }
};

// An outcome of kind with its detail, for the verdicts decided around a session.
Outcome OutcomeOf(OutcomeKind kind, std::string detail = {});

// The kind named name (OutcomeName's inverse), for lines read back.
std::optional<OutcomeKind> OutcomeKindNamed(const std::string& name);

// The verdict of a successful download once its restart was checked:
// Successful when the headset came back as announced, else what went wrong.
Outcome VerdictAfterRestart(Outcome download, const RestartCheck& check);

// The session's record of one download, as it ended.
struct DownloadFacts {
    std::int32_t result = -1;    // MurtelaHID_DownFW
    std::string channelText;     // the status channel afterwards
    std::string console;         // the library's console text during the download
    int lastPercent = -1;        // the highest progress seen (-1: none)
    bool removedDuring = false;  // a device removal notice came during the download
    std::int64_t imageSize = 0;
};

Outcome ClassifyDownload(const DownloadFacts& facts);

// The verdict's name, in the history, JSON and tests: "successful",
// "refused", ..., "not-back" (the same as RestartCheckName for the restart's).
const char* OutcomeName(OutcomeKind kind);

// The cause as one short English sentence without a final stop, for the
// faces' logs and messages: "the headset refused update mode", "the
// headset was unplugged after 2000 of 4162 reports were written", ... The detail of
// FirmwareMissing, FirmwareUnusable, LockUnavailable, ImageRefused,
// ImageOlder and CannotRun is added after a colon.
std::string OutcomeCause(const Outcome& outcome);

// What the user can do about it, one sentence without a final stop: "plug
// the headset in again and try again", ...
std::string OutcomeAdvice(const Outcome& outcome);

// "verified", "version-unexpected", "did-not-restart", "not-back".
const char* RestartCheckName(RestartCheck::Kind kind);
// One line for the faces' logs: "verified: V_100 -> V_101", "the headset
// did not restart within 30 s", "the headset did not come back within 30 s".
std::string RestartCheckText(const RestartCheck& check);
