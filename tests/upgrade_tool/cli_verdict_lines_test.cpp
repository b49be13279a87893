// How every upgrade ends on the command's output, fed scripted session
// events without the simulator: in JSON Lines the last line is the result
// with the verdict's name (an error told before it), in plain output the
// last line on standard output is the verdict's, and standard error keeps
// the line with what to do.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "FileDescriptor.h"
#include "UpgradeFace.h"
#include "VerdictOutput.h"

namespace {

// Scripted session events are replayed into an UpgradeFace, and what it wrote is compared with a
// table of expected endings. Small builders make events and outcomes, Downloaded, Refused and One
// chain them into a Script, and kEndings pairs each Script with its outcome name, last plain line
// and exit status. Play runs one row with standard error pointed at a memory file and splits both
// outputs into lines. LastLine plays each row twice, as JSON and as plain text, while the two
// later tests call TellVerdict and the name functions without a face. Descriptor 2 belongs to the
// whole process, so each run has to put it back before the next one starts.
Headset Plugged() {
    Headset headset;
    headset.product = "Model 7";
    headset.version = 0x0100;
    headset.serial = "A1";
    headset.port = "1-1";
    return headset;
}

// Each event carries the headset from Plugged, which is where "Model 7", "V_100" (0x0100) and "A1
// on 1-1" in the expected lines come from. Changing a value there changes the lines to expect in
// both tables.
SessionEvent Event(SessionEvent::Kind kind) {
    SessionEvent event;
    event.kind = kind;
    event.headset = Plugged();
    return event;
}

// The detail is the variable tail of a verdict's line, such as "it is empty" after "cannot be
// sent: ". It stays empty for kinds whose line is fixed text.
Outcome Verdict(OutcomeKind kind, std::string detail = {}) { return OutcomeOf(kind, std::move(detail)); }

// Only the kind and the version seen afterwards vary. The version before is 0x0100, the announced
// one 0x0101 and the wait 30 s, so an after of 0x0102 reads "came back with V_102, the image
// announced V_101".
RestartCheck Restart(RestartCheck::Kind kind, std::uint16_t after) {
    return RestartCheck{kind, 0x0100, after, 0x0101, 30};
}

// A session's events up to its verdict.
using Script = std::function<std::vector<SessionEvent>()>;

// The image checked and sent, the download ended with download, the
// restart (when one) seen, then the verdict.
Script Downloaded(Outcome download, std::optional<RestartCheck> restart = {}) {
    // Captures by value, because the script is stored in kEndings and called long after the
    // builder's parameters are gone. Each call builds a new vector, so one row can be played twice
    // with the same events.
    return [=] {
        std::vector<SessionEvent> events;
        SessionEvent image = Event(SessionEvent::Kind::ImageChecked);
        image.image.fileName = "Model 7.bin";
        // 6300 bytes, 100 blocks of 63, which agrees with the total of 100 reports that Unplugged
        // sets.
        image.image.size = 63 * 100;
        events.push_back(image);
        SessionEvent connected = Event(SessionEvent::Kind::Connected);
        connected.connectResult = 1;
        events.push_back(connected);
        events.push_back(Event(SessionEvent::Kind::UpgradeStarted));
        SessionEvent progress = Event(SessionEvent::Kind::Progress);
        progress.percent = 40;
        events.push_back(progress);
        SessionEvent finished = Event(SessionEvent::Kind::Finished);
        // A restart is only looked for after a download that succeeded, so with a restart given
        // this event says Successful whatever was passed as download. Without one, download is
        // both this event's outcome and the final verdict.
        finished.outcome = restart ? Verdict(OutcomeKind::Successful) : download;
        events.push_back(finished);
        Outcome verdict = download;
        if (restart) {
            SessionEvent verified = Event(SessionEvent::Kind::RestartChecked);
            verified.restart = *restart;
            events.push_back(verified);
            // The final verdict is worked out by VerdictAfterRestart rather than written into the
            // script. A NotBack check thus turns a Successful download into the "not-back" ending
            // with status 5.
            verdict = VerdictAfterRestart(Verdict(OutcomeKind::Successful), *restart);
        }
        // Has to be the last event: Play asks for the status and reads the outputs right after it.
        SessionEvent told = Event(SessionEvent::Kind::Verdict);
        told.outcome = verdict;
        events.push_back(told);
        return events;
    };
}

// The image checked, and the verdict before anything was written.
Script Refused(Outcome verdict, ImageFacts::Decision decision = ImageFacts::Decision::Send) {
    return [=] {
        SessionEvent image = Event(SessionEvent::Kind::ImageChecked);
        image.image.fileName = "Model 7.bin";
        // The decision about the image and the verdict are set separately, so a row has to pass a
        // pair that agrees, such as UpToDate with UpToDate. The default, Send, suits endings where
        // the image was fine but the download never began, such as LockBusy.
        image.image.decision = decision;
        SessionEvent told = Event(SessionEvent::Kind::Verdict);
        told.outcome = verdict;
        return std::vector<SessionEvent>{image, told};
    };
}

// For endings that come without a Verdict event: the face has to finish its output and set its
// status from this single event.
Script One(SessionEvent event) {
    return [=] { return std::vector<SessionEvent>{event}; };
}

SessionEvent Denied() {
    SessionEvent denied = Event(SessionEvent::Kind::AccessDenied);
    // Both halves show up in the expected line: EACCES as "permission denied" and the path after
    // it.
    denied.denied = {{"/dev/hidraw3", EACCES}};
    return denied;
}

SessionEvent SeveralFit() {
    SessionEvent several = Event(SessionEvent::Kind::SeveralFit);
    // The second headset differs in serial and port only, so the line can tell the two apart just
    // by "A1 on 1-1, B2 on 1-2", in the order of fitting.
    Headset second = Plugged();
    second.serial = "B2";
    second.port = "1-2";
    several.fitting = {Plugged(), second};
    return several;
}

Outcome Unplugged() {
    Outcome unplugged = Verdict(OutcomeKind::Unplugged);
    // The line quotes both counts, "after 40 of 100 reports were written", so they have to be set
    // on the outcome itself and not only on a progress event.
    unplugged.reportsSent = 40;
    unplugged.reportsTotal = 100;
    return unplugged;
}

struct Ending {
    const char* id;
    Script script;
    // Handed to CliOptions. It is 0 only in the row without a restart check, where the last line
    // stays "Successful: ... waiting for restart ..." instead of "Verified: ...".
    int verifySeconds;
    const char* outcome;   // the result's
    const char* lastLine;  // standard output's, plain
    // The exit status groups the endings: 0 success or up to date, 1 a failed upgrade, 2 a headset
    // that went away, 3 the image, 4 a lock, access or choice problem, 5 no restart or no return,
    // 6 an unexpected version.
    int status;
};
// GoogleTest finds this by argument-dependent lookup and prints the id for a parameter, where it
// would otherwise dump the struct's bytes.
void PrintTo(const Ending& c, std::ostream* os) { *os << c.id; }

// Traced for the first row: the download succeeds, the check finds 0x0101, and the line reads
// "V_101 (was V_100)". The first two rows share the name "successful" and differ only in the plain
// line.
const Ending kEndings[] = {
    {"Successful", Downloaded(Verdict(OutcomeKind::Successful), Restart(RestartCheck::Kind::Verified, 0x0101)), 30,
     "successful", "Verified: Model 7 V_101 (was V_100)", 0},
    {"SuccessfulUnverified", Downloaded(Verdict(OutcomeKind::Successful)), 0, "successful",
     "Successful: Upgrade FW successful, waiting for restart ...", 0},
    {"UpToDate", Refused(Verdict(OutcomeKind::UpToDate), ImageFacts::Decision::UpToDate), 30, "up-to-date",
     "Up to date: Model 7 V_100", 0},
    {"Refused", Downloaded(Verdict(OutcomeKind::Refused)), 30, "refused", "Failed: the headset refused update mode", 1},
    {"NoAnswer", Downloaded(Verdict(OutcomeKind::NoAnswer)), 30, "no-answer",
     "Failed: no answer from the headset to the update request", 1},
    {"Unplugged", Downloaded(Unplugged()), 30, "unplugged",
     "Failed: the headset was unplugged after 40 of 100 reports were written", 1},
    {"FlowStall", Downloaded(Verdict(OutcomeKind::FlowStall)), 30, "flow-control-stall",
     "Failed: the headset stopped the download (flow control) and did not resume within 5 s", 1},
    {"WriteFailures", Downloaded(Verdict(OutcomeKind::WriteFailures)), 30, "write-failures",
     "Failed: data reports could not be written", 1},
    {"NoResult", Downloaded(Verdict(OutcomeKind::NoResult)), 30, "no-result",
     "Failed: no result from the headset within 5 s", 1},
    {"FailureReported", Downloaded(Verdict(OutcomeKind::FailureReported)), 30, "failure-reported",
     "Failed: the headset reported a failed upgrade", 1},
    {"NotStarted", Refused(Verdict(OutcomeKind::NotStarted, "no thread for the download could be started")), 30,
     "not-started", "Failed: the upgrade could not be started: no thread for the download could be started", 1},
    {"NotConnected", Refused(Verdict(OutcomeKind::NotConnected)), 30, "not-connected",
     "Failed: the headset went away before its upgrade started", 2},
    {"FirmwareMissing", Refused(Verdict(OutcomeKind::FirmwareMissing, "Model 7.bin"), ImageFacts::Decision::Missing),
     30, "firmware-missing", "Failed: no firmware image for the headset: Model 7.bin", 3},
    {"FirmwareUnusable", Refused(Verdict(OutcomeKind::FirmwareUnusable, "it is empty"), ImageFacts::Decision::Unusable),
     30, "firmware-unusable", "Failed: the firmware image cannot be sent: it is empty", 3},
    {"ImageRefused",
     Refused(Verdict(OutcomeKind::ImageRefused, "it is not signed by a trusted key"), ImageFacts::Decision::Refused),
     30, "image-refused", "Failed: the firmware image is not sent: it is not signed by a trusted key", 3},
    {"ImageOlder",
     Refused(Verdict(OutcomeKind::ImageOlder, "the image announces V_0FF, older than the headset's V_100"),
             ImageFacts::Decision::Older),
     30, "image-older",
     "Failed: the firmware image is not sent: the image announces V_0FF, older than the headset's V_100", 3},
    {"LockBusy", Refused(Verdict(OutcomeKind::LockBusy)), 30, "lock-busy",
     "Failed: another program is upgrading the headset", 4},
    {"LockUnavailable", Refused(Verdict(OutcomeKind::LockUnavailable, "/dev/hidraw1 is not a character device")), 30,
     "lock-unavailable", "Failed: the headset's upgrade lock cannot be taken: /dev/hidraw1 is not a character device",
     4},
    {"CannotRun", Refused(Verdict(OutcomeKind::CannotRun, "no library")), 30, "cannot-run",
     "Failed: the upgrade cannot run: no library", 4},
    {"DidNotRestart", Downloaded(Verdict(OutcomeKind::Successful), Restart(RestartCheck::Kind::DidNotRestart, 0)), 30,
     "did-not-restart", "Failed: the upgrade was sent, but the headset did not restart within 30 s", 5},
    {"NotBack", Downloaded(Verdict(OutcomeKind::Successful), Restart(RestartCheck::Kind::NotBack, 0)), 30, "not-back",
     "Failed: the upgrade was sent, but the headset did not come back within 30 s", 5},
    {"VersionUnexpected",
     Downloaded(Verdict(OutcomeKind::Successful), Restart(RestartCheck::Kind::VersionUnexpected, 0x0102)), 30,
     "version-unexpected",
     "Failed: the upgrade was sent, but the headset came back with V_102, the image announced V_101", 6},
    {"NoAccess", One(Denied()), 30, "no-access",
     "Failed: the headset is present but cannot be opened: permission denied on /dev/hidraw3", 4},
    {"SeveralFit", One(SeveralFit()), 30, "several-headsets",
     "Failed: 2 headsets 1a2b:3c4d are plugged in (A1 on 1-1, B2 on 1-2) and none was chosen", 4},
};

// Descriptors that hold what the face wrote, in place of standard output and error.
struct Captured {
    // Memory files rather than pipes: a pipe that nobody reads during the run could fill up and
    // block the writer, while a file keeps everything until Read.
    FileDescriptor out{::memfd_create("out", MFD_CLOEXEC)};
    FileDescriptor err{::memfd_create("err", MFD_CLOEXEC)};

    static std::string Read(int fd) {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            // Reads at an explicit offset, since the writers have left the shared file position at
            // the end of the text. The position is not moved either.
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
            // End of file (0) and a read error (-1) both end the loop, and what was gathered so
            // far is returned.
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t from = 0;
        // Only text closed by a newline counts as a line: "a\nb" gives just "a". An ending written
        // without its newline is therefore not found as the last line. Empty lines are kept.
        for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(text.substr(from, end - from));
        return lines;
    }
};

// What a form of output ends with: its lines on standard output and error.
struct Told {
    std::vector<std::string> out, err;
    int status = -1;
};

Told Play(const Ending& c, bool json) {
    Captured captured;
    // CliOutput is handed the descriptor for standard output, but standard error is reached
    // through the fixed number 2. The original is duplicated first so that it can be put back
    // after the run.
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(captured.err.Get(), STDERR_FILENO);
    {
        CliOptions options;
        options.verifySeconds = c.verifySeconds;
        CliOutput out(captured.out.Get(), json);
        UpgradeFace face(options, DeviceId{0x1a2b, 0x3c4d}, out);
        for (const SessionEvent& event : c.script()) face.OnEvent(event);
        Told told;
        // Asked while standard error is still redirected, so whatever is written up to this point
        // lands in the capture.
        told.status = face.Status();
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedErr);
        // Read while face and out still exist: text held back until their destruction would be
        // missing here and fail the test.
        told.out = Captured::Lines(Captured::Read(captured.out.Get()));
        told.err = Captured::Lines(Captured::Read(captured.err.Get()));
        return told;
    }
}

class LastLine : public ::testing::TestWithParam<Ending> {};

TEST_P(LastLine, JsonEndsWithTheResultAndPlainWithTheVerdictLine) {
    const Ending& c = GetParam();
    const Told json = Play(c, true);
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(json.out.empty());
    // A line that is not JSON gives a null document and then an empty object, so the comparisons
    // below fail with the line shown instead of crashing.
    const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(json.out.back())).object();
    EXPECT_EQ(last["event"], "result") << json.out.back();
    EXPECT_EQ(last["outcome"].toString().toStdString(), c.outcome);
    // "ok" has to agree with the exit status, so an up-to-date headset counts as ok although
    // nothing was sent.
    EXPECT_EQ(last["ok"].toBool(), c.status == 0);
    EXPECT_EQ(json.status, c.status);
    if (c.status != 0) {
        // The error is looked up as the line before the last, which needs at least two lines.
        ASSERT_GE(json.out.size(), 2u);
        const QJsonObject error =
            QJsonDocument::fromJson(QByteArray::fromStdString(json.out[json.out.size() - 2])).object();
        EXPECT_EQ(error["event"], "error") << "told before the result";
        EXPECT_EQ(error["code"], c.status);
    }
    // In JSON Lines failures too go to standard output alone. The message's front() is evaluated
    // only when the check fails, and then there is a line to show.
    EXPECT_TRUE(json.err.empty()) << json.err.front();

    const Told plain = Play(c, false);
    ASSERT_FALSE(plain.out.empty());
    EXPECT_EQ(plain.out.back(), c.lastLine);
    EXPECT_EQ(plain.status, c.status);
    // The advice stays on standard error.
    if (c.status != 0) {
        ASSERT_FALSE(plain.err.empty());
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(plain.err.back().rfind("qelvaro-cli: ", 0), 0u) << plain.err.back();
        // The advice must add something: repeating the verdict's line behind the prefix does not
        // count.
        EXPECT_NE(plain.err.back(), "qelvaro-cli: " + std::string(c.lastLine));
    } else {
        EXPECT_TRUE(plain.err.empty()) << plain.err.front();
    }
}

// The ids become the ends of the test names, so a new row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, LastLine, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.id); });

// The verdicts told around a session (upgrade --all's headsets, a wait or a
// signal that ends the command): the same renderer, each line labelled.
struct Around {
    Outcome verdict;
    const char* outcome;
    const char* lastLine;
    int status;
};

TEST(VerdictOutput, VerdictsAroundASessionEndTheirOutputsAlike) {
    const Around cases[] = {
        {Verdict(OutcomeKind::GoneBeforeTurn), "gone-before-its-turn",
         "A1 on 1-1: Failed: the headset was unplugged before its turn", 2},
        {Verdict(OutcomeKind::ConnectFailed, "Connect failed"), "connect-failed",
         "A1 on 1-1: Failed: the headset did not connect: Connect failed", 1},
        {Verdict(OutcomeKind::WorkerDied, "the upgrade's worker was killed by signal 9 (Killed)"), "worker-died",
         "A1 on 1-1: Failed: the upgrade's worker was killed by signal 9 (Killed)", 1},
        {Verdict(OutcomeKind::WorkerSilent, "after 40 %"), "stopped-answering",
         "A1 on 1-1: Failed: its upgrade stopped answering after 40 %", 1},
        {Verdict(OutcomeKind::NoHeadset, "no headset 1a2b:3c4d connected within 10 s"), "no-headset",
         "A1 on 1-1: Failed: no headset 1a2b:3c4d connected within 10 s", 2},
        {Verdict(OutcomeKind::Stopped, "stopped by SIGINT while waiting for the headset"), "stopped",
         "A1 on 1-1: Failed: stopped by SIGINT while waiting for the headset", 130},
    };
    for (const Around& c : cases) {
        // All cases share one test, so the outcome's name is added to any failure message to tell
        // which case it was.
        SCOPED_TRACE(c.outcome);
        for (const bool json : {true, false}) {
            // New memory files for each pass, so that the last line cannot be one left by the pass
            // before.
            Captured captured;
            const int savedErr = ::dup(STDERR_FILENO);
            ::dup2(captured.err.Get(), STDERR_FILENO);
            CliOutput out(captured.out.Get(), json);
            VerdictView view;
            view.headset = Plugged();
            view.label = "A1 on 1-1: ";
            // Set for each case, yet only Stopped expects it to count: 130 is 128 + 2, the shell's
            // convention for an end by signal 2. The other cases keep their 1 or 2.
            view.signal = 2;
            const int status = TellVerdict(out, c.verdict, view);
            ::dup2(savedErr, STDERR_FILENO);
            ::close(savedErr);
            EXPECT_EQ(status, c.status);
            const auto lines = Captured::Lines(Captured::Read(captured.out.Get()));
            ASSERT_FALSE(lines.empty());
            if (json) {
                const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(lines.back())).object();
                EXPECT_EQ(last["event"], "result");
                EXPECT_EQ(last["outcome"].toString().toStdString(), c.outcome);
            } else {
                EXPECT_EQ(lines.back(), c.lastLine);
                const std::string err = Captured::Read(captured.err.Get());
                // Searched for anywhere in the text, because the label and the program's prefix
                // may stand around the advice.
                EXPECT_NE(err.find(OutcomeAdvice(c.verdict)), std::string::npos) << err;
            }
        }
    }
}

// Every verdict has a name of its own, read back as the same kind.
TEST(VerdictOutput, EveryVerdictHasItsOwnName) {
    std::set<std::string> names;
    // Covers the kinds that EveryVerdict returns, so a new kind has to be in that list to be
    // checked here.
    for (const OutcomeKind kind : EveryVerdict()) {
        // insert reports false for a name already in the set, which catches two kinds sharing one
        // name.
        EXPECT_TRUE(names.insert(OutcomeName(kind)).second) << OutcomeName(kind);
        EXPECT_EQ(OutcomeKindNamed(OutcomeName(kind)), kind);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The application object keeps references to argc and argv and has to live for as long as the
    // tests run, so it is made here, ahead of them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
