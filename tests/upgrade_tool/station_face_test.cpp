// The station's and upgrade --all's faces fed scripted station events,
// without the simulator: each headset's lines and what to do with it, the
// JSON events with the verdict's name and its class, and --all's exit
// status combined from its headsets'.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "ImageJson.h"
#include "StationFace.h"

namespace {

// Builds station events by hand, plays them through a StationFace that writes into a memory file,
// and checks the lines or JSON objects read back. Script strings the events into one run of three
// headsets, and Play feeds a script to a fresh face in the order given. One StationTally goes by
// reference through the ResultOf calls of a script, so the order of those calls decides the counts
// each result carries. LinesOf, Named and ExpectInOrder then cut the output down to what a test
// compares.
Headset Plugged(const char* serial, const char* port) {
    Headset headset;
    headset.product = "Model 7";
    headset.version = 0x0100;
    headset.serial = serial;
    headset.port = port;
    return headset;
}

// Each kind gets the image's file name, which the "upgrading ... with Model 7.bin" line tells; the
// other fields keep their defaults until a caller sets them.
StationEvent Of(StationEvent::Kind kind, const Headset& headset = {}) {
    StationEvent event;
    event.kind = kind;
    event.headset = headset;
    event.image.fileName = "Model 7.bin";
    return event;
}

StationEvent ResultOf(const Headset& headset, Outcome verdict, StationTally& tally) {
    StationEvent event = Of(StationEvent::Kind::Result, headset);
    // Counted before the move below, after which verdict no longer holds its value.
    tally.Count(headset.Identity(), verdict);
    event.verdict = std::move(verdict);
    // Asks the event's verdict, since the parameter has been moved from.
    event.versionAfter = event.verdict.VersionBack();
    // Taken after Count, so the event's counts include its own result: B2's already holds A1's
    // done and one failure.
    event.tally = tally;
    return event;
}

// An upgrade confirmed by the restart: the faces tell 0x0100 as V_100 and 0x0101 as V_101.
Outcome Verified() {
    Outcome verdict = OutcomeOf(OutcomeKind::Successful);
    verdict.restart = RestartCheck{RestartCheck::Kind::Verified, 0x0100, 0x0101, 0x0101, 30};
    return verdict;
}

// A1 upgraded and back, B2 whose worker stopped answering, C3 gone before its turn.
std::vector<StationEvent> Script() {
    const Headset a = Plugged("A1", "1-1"), b = Plugged("B2", "1-2"), c = Plugged("C3", "1-3");
    StationTally tally;
    std::vector<StationEvent> events{Of(StationEvent::Kind::Waiting), Of(StationEvent::Kind::Arrived, a),
                                     Of(StationEvent::Kind::Connected, a), Of(StationEvent::Kind::Started, a)};
    StationEvent restarting = Of(StationEvent::Kind::Restarting, a);
    restarting.restartWait = std::chrono::seconds(30);
    events.push_back(restarting);
    events.push_back(ResultOf(a, Verified(), tally));
    // A copy of the result event, so the unplug event has the verdict and version that "unplug A1
    // (done, V_101)" tells. It must not be a reference, which the next push_back could leave
    // dangling.
    StationEvent unplug = events.back();
    unplug.kind = StationEvent::Kind::Unplug;
    events.push_back(unplug);
    for (const StationEvent& more :
         {Of(StationEvent::Kind::Arrived, b), Of(StationEvent::Kind::Connected, b), Of(StationEvent::Kind::Started, b)})
        events.push_back(more);
    events.push_back(ResultOf(b, OutcomeOf(OutcomeKind::WorkerSilent, "after 40 %"), tally));
    unplug = events.back();
    unplug.kind = StationEvent::Kind::Unplug;
    events.push_back(unplug);
    // C3 has a result but neither an arrival nor an unplug event, hence three results and two
    // unplugs in the JSON test.
    events.push_back(ResultOf(c, OutcomeOf(OutcomeKind::GoneBeforeTurn), tally));
    StationEvent last = Of(StationEvent::Kind::Tally);
    last.tally = tally;
    last.final = true;
    events.push_back(last);
    return events;
}

struct Played {
    std::vector<std::string> lines;
    std::vector<QJsonObject> events;  // JSON: each line's object
    int runStatus = -1;
};

// Reads with pread from offset 0, because the writes have left the descriptor's own position at
// the end. Text after the last newline is dropped: "a\nb\nc" gives a and b.
std::vector<std::string> LinesOf(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

Played Play(Station::Scope scope, bool json, const std::vector<StationEvent>& script = Script()) {
    FileDescriptor out(::memfd_create("out", MFD_CLOEXEC)), err(::memfd_create("err", MFD_CLOEXEC));
    // Saved before standard error is pointed at err, or there would be nothing to restore it from.
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(err.Get(), STDERR_FILENO);
    Played played;
    {
        // The block destroys face, then output, while standard error is still redirected and
        // before out is read, so whatever they write on the way out is captured too.
        CliOptions options;
        CliOutput output(out.Get(), json);
        StationFace face(options, DeviceId{0x1a2b, 0x3c4d}, output, scope);
        for (const StationEvent& event : script) face.Render(event);
        // Asked after the last event, so that the status covers the whole script.
        played.runStatus = face.RunStatus();
    }
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    played.lines = LinesOf(out.Get());
    // A line that is no JSON object becomes an empty one, which Named passes over.
    if (json)
        for (const std::string& line : played.lines)
            played.events.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return played;
}

// Each of texts among lines, in this order.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    // Moves past each match, so one line cannot serve two texts; other lines may stand between
    // them.
    std::size_t at = 0;
    for (const std::string& text : texts) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
        // Ends only this function: the calling test goes on to its next check.
        ASSERT_LT(at, lines.size()) << "\"" << text << "\" not found in order";
        ++at;
    }
}

// The events named name, in order.
std::vector<QJsonObject> Named(const Played& played, const char* name) {
    std::vector<QJsonObject> named;
    for (const QJsonObject& event : played.events)
        if (event["event"] == name) named.push_back(event);
    return named;
}

TEST(StationFace, TellsEachHeadsetsResultAndWhatToDoWithIt) {
    const Played plain = Play(Station::Scope::Bench, false);
    ExpectInOrder(plain.lines,
                  {"A1 on 1-1: arrived, Model 7 V_100, waiting", "A1 on 1-1: upgrading Model 7 V_100 with Model 7.bin",
                   "A1 on 1-1: sent, its restart is awaited up to 30 s", "A1 on 1-1: done, V_101",
                   "unplug A1 (done, V_101)", "B2 on 1-2: FAILED: its upgrade stopped answering after 40 %",
                   "unplug B2 (FAILED: its upgrade stopped answering after 40 %) and put it aside",
                   "C3 on 1-3: FAILED: the headset was unplugged before its turn",
                   "station ended: 1 done, 0 up to date, 2 failed"});

    const Played json = Play(Station::Scope::Bench, true);
    const auto results = Named(json, "result");
    // Asserted, not expected, because the indexing below needs all three.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["result"], "done");
    EXPECT_EQ(results[0]["outcome"], "successful");
    EXPECT_EQ(results[0]["version_after"], "V_101");
    EXPECT_EQ(results[1]["result"], "failed");
    EXPECT_EQ(results[1]["outcome"], "stopped-answering");
    EXPECT_EQ(results[1]["cause"], "its upgrade stopped answering after 40 %");
    // B2 never reported a version back, which the event tells as null rather than leaving a stale
    // one.
    EXPECT_TRUE(results[1]["version_after"].isNull());
    EXPECT_EQ(results[2]["outcome"], "gone-before-its-turn");
    const auto unplugs = Named(json, "unplug");
    ASSERT_EQ(unplugs.size(), 2u);
    EXPECT_FALSE(unplugs[0]["put_aside"].toBool());
    EXPECT_TRUE(unplugs[1]["put_aside"].toBool());
}

TEST(StationFace, UpgradeAllTellsEachVerdictAsTheUpgradeCommandAndCombinesTheStatus) {
    const Played plain = Play(Station::Scope::PresentAtStart, false);
    ExpectInOrder(plain.lines, {"A1 on 1-1: Verified: Model 7 V_101 (was V_100)",
                                "B2 on 1-2: Failed: its upgrade stopped answering after 40 %",
                                "C3 on 1-3: Failed: the headset was unplugged before its turn",
                                "upgrade --all ended: 1 done, 0 up to date, 2 failed in "});
    // A failed headset's 1 before the missing one's 2.
    EXPECT_EQ(plain.runStatus, 1);

    const Played json = Play(Station::Scope::PresentAtStart, true);
    const auto results = Named(json, "result");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["serial"], "A1");
    EXPECT_TRUE(results[0]["ok"].toBool());
    EXPECT_EQ(results[0]["version_after"], "V_101");
    EXPECT_EQ(results[1]["outcome"], "stopped-answering");
    EXPECT_EQ(results[2]["port"], "1-3");
    EXPECT_EQ(results[2]["outcome"], "gone-before-its-turn");
    const auto tallies = Named(json, "tally");
    // Script has a single Tally event, the final one; its two failures are B2 and C3.
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies[0]["failed"], 2);
}

TEST(StationFace, TellsTheImageWithTheFactsOfUpgradesImageEvent) {
    StationEvent found = Of(StationEvent::Kind::ImageFound);
    found.image.size = 262144;
    found.image.sha256 = std::string(64, 'a');
    found.image.signer = "D807586A1FFB98E3";
    found.image.announced = 0x0101;
    found.image.decision = ImageFacts::Decision::Send;
    found.image.signatureNote = "signed by trusted key D807586A1FFB98E3";
    const auto images = Named(Play(Station::Scope::Bench, true, {found}), "image");
    ASSERT_EQ(images.size(), 1u);
    // The expected fields come from the upgrade command's own function, so a field added there is
    // required of the station's event as well. Fields that only the station's event has are not
    // compared.
    const QJsonObject upgrades = ImageFactsJson(found.image);
    for (auto field = upgrades.begin(); field != upgrades.end(); ++field)
        EXPECT_EQ(images[0][field.key()], field.value()) << field.key().toStdString();
    // Literal values, since the loop above would also pass if both sides told the same wrong
    // thing.
    EXPECT_EQ(images[0]["accepted"], true);
    EXPECT_EQ(images[0]["announced"], "V_101");
    EXPECT_EQ(images[0]["note"], "signed by trusted key D807586A1FFB98E3");
}

}  // namespace

int main(int argc, char** argv) {
    // Lives until the tests have run; it refers to argc and argv, which must outlast it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
