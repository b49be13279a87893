// The lines a station's worker writes, read back as the station reads
// them: every event the station needs comes through whole, and whatever
// else a line holds (another program's text, a half-written or hostile
// line, one without end) is ignored rather than taken for an event.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "Outcome.h"
#include "WorkerLines.h"

namespace {

// Cuts the last character, which for the line writers used here is the newline, because the
// parsers take a line without its end. The character is not looked at, so hand it complete lines
// only. An empty string comes back empty: size() - 1 wraps to the largest value, and substr stops
// at the end of the text.
std::string Without(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(WorkerLines, AVerdictComesBackWhole) {
    SessionEvent verdict;
    verdict.kind = SessionEvent::Kind::Verdict;
    verdict.headset.version = 0x0100;
    verdict.outcome.kind = OutcomeKind::VersionUnexpected;
    // The quotes here and the newline in the detail must be escaped on the way out. Written raw,
    // the quote would end the text early and the newline would split the event into two lines.
    verdict.outcome.libraryMessage = "Upgrade finished \"ok\"";
    verdict.outcome.detail = "d\n";
    verdict.outcome.reportsSent = 17;
    verdict.outcome.reportsTotal = 400;
    // Filled by position, so the order of the struct's fields matters. The versions all differ
    // (0x0102 after, 0x0101 expected), so a writer or parser that mixed the two up fails the
    // checks below.
    verdict.outcome.restart = RestartCheck{RestartCheck::Kind::VersionUnexpected, 0x0100, 0x0102, 0x0101, 30, "1-4"};
    const std::string line = WorkerLine(verdict, false);
    // find gives the first newline, so equality with the last position proves two things at once:
    // the line ends in one, and the newline in the detail did not get through unescaped.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    const auto report = ParseWorkerLine(Without(line));
    ASSERT_TRUE(report);
    // A reference into the parsed report, valid only while that report lives. The assertion before
    // it keeps an empty result from being dereferenced.
    const SessionEvent& read = report->event;
    EXPECT_EQ(read.kind, SessionEvent::Kind::Verdict);
    EXPECT_EQ(read.headset.version, 0x0100);
    EXPECT_EQ(read.outcome.kind, OutcomeKind::VersionUnexpected);
    EXPECT_EQ(read.outcome.libraryMessage, verdict.outcome.libraryMessage);
    EXPECT_EQ(read.outcome.detail, verdict.outcome.detail);
    EXPECT_EQ(read.outcome.reportsSent, 17);
    EXPECT_EQ(read.outcome.reportsTotal, 400);
    ASSERT_TRUE(read.outcome.restart);
    EXPECT_EQ(read.outcome.restart->kind, RestartCheck::Kind::VersionUnexpected);
    EXPECT_EQ(read.outcome.restart->after, 0x0102);
    EXPECT_EQ(read.outcome.restart->port, "1-4");
    EXPECT_EQ(read.outcome.restart->expected, std::optional<std::uint16_t>(0x0101));
    // Compares what is derived from the two outcomes, so a field the cause depends on is covered
    // even where no line above checks it by itself.
    EXPECT_EQ(OutcomeCause(read.outcome), OutcomeCause(verdict.outcome));
}

TEST(WorkerLines, TheImageAndTheDownloadComeBack) {
    SessionEvent image;
    image.kind = SessionEvent::Kind::ImageChecked;
    image.image.decision = ImageFacts::Decision::UpToDate;
    image.image.fileName = "Model 7.bin";
    image.image.size = 262144;
    image.image.announced = 0x0101;
    image.image.signer = "D807586A1FFB98E3";
    const auto facts = ParseWorkerLine(Without(WorkerLine(image, false)));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->event.image.decision, ImageFacts::Decision::UpToDate);
    EXPECT_EQ(facts->event.image.fileName, "Model 7.bin");
    EXPECT_EQ(facts->event.image.size, 262144);
    EXPECT_EQ(facts->event.image.announced, std::optional<std::uint16_t>(0x0101));
    EXPECT_EQ(facts->event.image.signer, "D807586A1FFB98E3");

    SessionEvent finished;
    finished.kind = SessionEvent::Kind::Finished;
    finished.outcome.kind = OutcomeKind::Successful;
    // The second argument travels beside the event rather than in it: true here has to come back
    // as restartWatched on the report.
    const auto done = ParseWorkerLine(Without(WorkerLine(finished, true)));
    ASSERT_TRUE(done);
    // Only the kind was set on the sending side, so this also shows that the kind alone is enough
    // for the read outcome to count as a success.
    EXPECT_TRUE(done->event.outcome.Succeeded());
    EXPECT_TRUE(done->restartWatched);

    SessionEvent progress;
    progress.kind = SessionEvent::Kind::Progress;
    progress.percent = 42;
    const auto at = ParseWorkerLine(Without(WorkerLine(progress, false)));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->event.kind, SessionEvent::Kind::Progress);
    EXPECT_EQ(at->event.percent, 42);
}

TEST(WorkerLines, ABegunRecordComesBack) {
    HistoryRecord begun = NewHistoryRecord("station");
    begun.serial = "A1";
    begun.port = "1-3";
    begun.outcome = "begun";
    begun.run = "0123456789abcdef0123456789abcdef";
    begun.progress = 30;
    const auto report = ParseWorkerLine(Without(BegunLine(begun)));
    // Both levels are tested before the double dereference below: the line must parse, and the
    // report must carry a record.
    ASSERT_TRUE(report && report->begun);
    // Compares the whole record, so the fields that NewHistoryRecord filled in must survive the
    // trip along with those set here.
    EXPECT_EQ(*report->begun, begun);
}

// The worker's first line says the lines' version; its sign of life says
// whether its restart is watched. A hello of another version is read as
// such, for the station to refuse.
TEST(WorkerLines, TheHelloSaysTheVersionAndASignOfLifeItsPhase) {
    const auto hello = ParseWorkerLine(Without(HelloLine()));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, WorkerReport::Kind::Hello);
    EXPECT_EQ(hello->protocol, kWorkerProtocol);
    // Written by hand because HelloLine takes no version. The parser must pass a foreign number
    // through unchanged; rejecting it here would leave the station unable to tell another version
    // from noise.
    const auto other = ParseWorkerLine("{\"event\":\"hello\",\"protocol\":7}");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->protocol, 7);
    // The version has to be a JSON number. The text "1" is not converted, and a hello with no
    // version at all is no hello either.
    EXPECT_FALSE(ParseWorkerLine("{\"event\":\"hello\",\"protocol\":\"1\"}"));
    EXPECT_FALSE(ParseWorkerLine("{\"event\":\"hello\"}"));

    const auto alive = ParseWorkerLine(Without(AliveLine("restart-check", true)));
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->kind, WorkerReport::Kind::Alive);
    EXPECT_TRUE(alive->restartWatched);
}

// The download's end comes back with its kind, not only whether it
// succeeded: the station tells a stall from a refusal as the session did.
TEST(WorkerLines, TheDownloadsEndKeepsItsKind) {
    // Walks the shared list of kinds, so a kind added to that list is tested here without a change
    // to this test. The name in the assertion message tells which one failed.
    for (const OutcomeKind kind : EveryVerdict()) {
        SessionEvent finished;
        finished.kind = SessionEvent::Kind::Finished;
        finished.outcome.kind = kind;
        finished.outcome.reportsSent = 3;
        finished.outcome.reportsTotal = 9;
        const auto read = ParseWorkerLine(Without(WorkerLine(finished, false)));
        ASSERT_TRUE(read) << OutcomeName(kind);
        EXPECT_EQ(read->event.outcome.kind, kind);
        EXPECT_EQ(read->event.outcome.reportsSent, 3);
    }
}

// Every image decision comes back as itself, by its name.
TEST(WorkerLines, EachImageDecisionComesBack) {
    // This list is kept by hand: a new decision is covered only once it is added here.
    for (const auto decision :
         {ImageFacts::Decision::Send, ImageFacts::Decision::UpToDate, ImageFacts::Decision::Older,
          ImageFacts::Decision::Refused, ImageFacts::Decision::Missing, ImageFacts::Decision::Unusable}) {
        SessionEvent image;
        image.kind = SessionEvent::Kind::ImageChecked;
        image.image.decision = decision;
        const std::string line = WorkerLine(image, false);
        // Both searches land on the same spot only if a quote directly follows the colon, that is,
        // if the decision is written as a name. A number would make the first search find nothing
        // and the two positions differ.
        EXPECT_EQ(line.find("\"decision\":\""), line.find("\"decision\":")) << line;
        const auto read = ParseWorkerLine(Without(line));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->event.image.decision, decision);
    }
}

// A line torn anywhere comes back whole once its end is read.
TEST(WorkerLines, ATornLineIsReadWhole) {
    SessionEvent verdict;
    verdict.kind = SessionEvent::Kind::Verdict;
    verdict.outcome.kind = OutcomeKind::NotBack;
    // The version after the restart is 0 and no version is expected, so this line also takes the
    // path where the optional value is empty. The port is left at its default.
    verdict.outcome.restart = RestartCheck{RestartCheck::Kind::NotBack, 0x0100, 0, std::nullopt, 30};
    const std::string line = WorkerLine(verdict, false);
    // Cuts after 1, 8, 15 and so on characters. Since cut stays below the size, the second piece
    // is never empty and holds at least the newline, which is what completes the line.
    for (std::size_t cut = 1; cut < line.size(); cut += 7) {
        // A new splitter for each cut, since it keeps unfinished text between calls and a leftover
        // would spoil the next round.
        LineSplitter splitter;
        std::vector<std::string> lines = splitter.Add(std::string_view(line).substr(0, cut));
        for (const std::string& more : splitter.Add(std::string_view(line).substr(cut))) lines.push_back(more);
        ASSERT_EQ(lines.size(), 1u) << cut;
        // No Without here: the splitter has already taken the newline off.
        const auto read = ParseWorkerLine(lines[0]);
        ASSERT_TRUE(read) << cut;
        EXPECT_EQ(read->event.outcome.kind, OutcomeKind::NotBack);
    }
}

// Lines that are no event the station reads: each is ignored.
class IgnoredLine : public ::testing::TestWithParam<std::string> {};

TEST_P(IgnoredLine, IsNoEvent) { EXPECT_FALSE(ParseWorkerLine(GetParam())); }

// Several rows differ from a readable line in one point: a percent of 101 is past the end of the
// range, 4.5 is not whole and "50" is text. Version 70000 does not fit 16 bits, whose largest
// value is 65535, and 2.6e146 is a valid JSON number that no integer size can hold. Others lack
// the part their event needs, name an unknown outcome or decision, or miss the closing brace.
INSTANTIATE_TEST_SUITE_P(
    WorkerLines, IgnoredLine,
    ::testing::Values("", "Upgrade finished", "[1,2]", "{\"event\":\"reboot\"}", "{\"event\":\"progress\"}",
                      "{\"event\":\"progress\",\"percent\":101}", "{\"event\":\"progress\",\"percent\":4.5}",
                      "{\"event\":\"progress\",\"percent\":\"50\"}", "{\"event\":\"verdict\",\"version\":256}",
                      "{\"event\":\"verdict\",\"version\":256,\"verdict\":{\"outcome\":\"exploded\","
                      "\"reports_sent\":0,\"reports_total\":0}}",
                      "{\"event\":\"verdict\",\"version\":70000,\"verdict\":{\"outcome\":\"successful\","
                      "\"reports_sent\":0,\"reports_total\":0}}",
                      "{\"event\":\"image\",\"image\":{\"decision\":\"exploded\",\"size\":1,\"headset_version\":1}}",
                      "{\"event\":\"image\",\"image\":{\"decision\":0,\"size\":1,\"headset_version\":1}}",
                      "{\"event\":\"image\",\"image\":{\"decision\":\"send\",\"size\":2.6e146,\"headset_version\":1}}",
                      "{\"event\":\"connected\",\"result\":1", "{\"event\":\"begun\",\"record\":{}}",
                      "{\"event\":\"denied\",\"problems\":[{\"node\":\"/dev/hidraw3\",\"error\":-1}]}"));

TEST(LineSplitter, GivesWholeLinesInPiecesAndDropsAnOverlongOne) {
    LineSplitter splitter;
    // Without a newline nothing is handed out; the piece is held for the next call.
    EXPECT_TRUE(splitter.Add("{\"event\":").empty());
    EXPECT_EQ(splitter.Add("\"started\"}\nnext"), std::vector<std::string>{"{\"event\":\"started\"}"});
    // A line without end that passes the limit is dropped up to its end,
    // and what follows it is read again.
    EXPECT_TRUE(splitter.Add(std::string(kWorkerLineLimit + 10, 'x')).empty());
    // The dropped line began with "next", left over from the earlier call, and runs through the
    // x's to the first newline here. Its tail must not surface as a line of its own, so only
    // "short" comes out.
    EXPECT_EQ(splitter.Add("still the long one\nshort\n"), std::vector<std::string>{"short"});
}

// The session's settings go to the worker in one line and come back as
// the station chose them; the worker's own id, folder and console are not
// on it.
TEST(SettingsLine, TheStationsChoiceComesBackWhole) {
    WorkerSettings given;
    given.serial = "A1 \"x\"";
    given.port = "1-3.2";
    given.identity = IdentityRule::Port;
    given.imageGiven = true;
    given.options.reinstall = true;
    // Zero must arrive as zero and not be taken for a missing value that falls back to a default.
    given.options.verifyTimeout = std::chrono::milliseconds(0);
    given.options.index = 255;
    given.options.program = "command";
    given.options.lot = "WO-17 / Ünterlot";
    // Set only so that the test can show it stays behind: its text must not be on the line, and
    // the settings read back must have an empty folder.
    given.options.programFolder = L"/somewhere/";
    const std::string line = SettingsLine(given);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find("somewhere"), std::string::npos) << line;
    const auto read = ParseSettingsLine(Without(line));
    // The message reads the variant's text, which is there exactly when the assertion fails; on
    // success the streamed part is not evaluated.
    ASSERT_TRUE(std::holds_alternative<WorkerSettings>(read)) << std::get<std::string>(read);
    const WorkerSettings& got = std::get<WorkerSettings>(read);
    EXPECT_EQ(got.serial, given.serial);
    EXPECT_EQ(got.port, given.port);
    EXPECT_EQ(got.identity, IdentityRule::Port);
    EXPECT_TRUE(got.imageGiven);
    EXPECT_TRUE(got.options.reinstall);
    // Left unset on the sending side, next to reinstall which is set, so one flag read in place of
    // the other would show.
    EXPECT_FALSE(got.options.allowOlder);
    EXPECT_EQ(got.options.verifyTimeout, std::chrono::milliseconds(0));
    EXPECT_EQ(got.options.index, 255);
    EXPECT_EQ(got.options.program, "command");
    EXPECT_EQ(got.options.lot, given.options.lot);
    EXPECT_TRUE(got.options.programFolder.empty());
}

// A settings line the worker cannot take, and the start of why it says so.
struct RefusedSettings {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    std::string line;
    // Only the beginning of the message, so its later wording can change without touching the
    // table.
    const char* why;
};

class SettingsRefused : public ::testing::TestWithParam<RefusedSettings> {};

TEST_P(SettingsRefused, SaysWhy) {
    const auto read = ParseSettingsLine(GetParam().line);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(std::get<std::string>(read).rfind(GetParam().why, 0), 0u) << std::get<std::string>(read);
}

// A valid line with one field replaced.
std::string SettingsWith(const std::string& field, const std::string& value) {
    WorkerSettings settings;
    settings.port = "1-3";
    settings.options.program = "station";
    std::string line = Without(SettingsLine(settings));
    // Searches for the name with its quotes and colon, so a longer name that ends the same way
    // does not match. The field must be on the line, because a failed search is not caught here.
    const std::size_t at = line.find("\"" + field + "\":");
    // Skips the name, its two quotes and the colon. For "port" found at 10, the value starts at 10
    // + 4 + 3 = 17.
    const std::size_t from = at + field.size() + 3;
    std::size_t to = from;
    for (int depth = 0; to < line.size(); ++to) {
        // Jumps to the closing quote, so a comma or brace inside a text value does not end it.
        // This suits plain values: one with an escaped quote, or an object or list, would be cut
        // in the wrong place.
        if (line[to] == '"') to = line.find('"', to + 1);
        if (depth == 0 && (line[to] == ',' || line[to] == '}')) break;
    }
    // The value is pasted in as raw JSON, so the caller brings the quotes: 2 becomes a number, "1"
    // in escaped quotes a text.
    return line.substr(0, from) + value + line.substr(to);
}

// Rows built with SettingsWith spoil one field of a valid line, so the reason given can only come
// from that field. TornLine keeps the first 40 characters, and HugeLine is one character over the
// limit. EndlessWait asks for 1e12 milliseconds, about 31 years. The lambda at the end names each
// test after its row.
INSTANTIATE_TEST_SUITE_P(
    WorkerLines, SettingsRefused,
    ::testing::Values(
        RefusedSettings{"AnotherVersion", SettingsWith("protocol", "2"),
                        "the station speaks protocol 2, this worker 1: run the station and its workers"},
        RefusedSettings{"NoVersion", SettingsWith("protocol", "\"1\""), "the station's settings do not say"},
        RefusedSettings{"ANotice", "arrived", "the station's first line is not its settings"},
        RefusedSettings{"TornLine", SettingsWith("port", "\"1-3\"").substr(0, 40), "the station's first line is not"},
        RefusedSettings{"HugeLine", std::string(kWorkerLineLimit + 1, ' '), "the station's settings are longer"},
        RefusedSettings{"NoPort", SettingsWith("port", "\"\""), "the station's settings are incomplete"},
        RefusedSettings{"FlagAsText", SettingsWith("reinstall", "\"true\""), "the station's settings are incomplete"},
        RefusedSettings{"EndlessWait", SettingsWith("verify_timeout_ms", "1e12"),
                        "the station's settings are incomplete"},
        RefusedSettings{"NegativeIndex", SettingsWith("index", "-1"), "the station's settings are incomplete"},
        RefusedSettings{"UnknownIdentity", SettingsWith("identity", "\"vendor\""),
                        "the station's settings name an unknown identity rule \"vendor\""},
        RefusedSettings{"UnknownProgram", SettingsWith("program", "\"window\""),
                        "the station's settings name an unknown program \"window\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker's refusal reaches the station with its reason.
TEST(WorkerLines, ARefusalSaysWhy) {
    const auto read = ParseWorkerLine(Without(RefusedLine("the station speaks protocol 2, this worker 1")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, WorkerReport::Kind::Refused);
    EXPECT_EQ(read->problem, "the station speaks protocol 2, this worker 1");
}

TEST(NoticeLines, OnlyTheStationsThreeAreRead) {
    for (const WorkerNotice notice : {WorkerNotice::Arrived, WorkerNotice::Removed, WorkerNotice::Stop})
        EXPECT_EQ(ParseNoticeLine(Without(NoticeLine(notice))), notice);
    // The match is exact: a trailing space, capitals, a carriage return or two notices in one
    // string are each refused, so the newline must be off before a notice is parsed.
    for (const std::string other : {"", "arrived ", "ARRIVED", "stop\r", "removed\nremoved"})
        EXPECT_FALSE(ParseNoticeLine(other)) << other;
}

}  // namespace
