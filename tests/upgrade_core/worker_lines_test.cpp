// The lines a station's worker writes, read back as the station reads
// them: every event the station needs comes through whole, and whatever
// else a line holds (another program's text, a half-written or hostile
// line, one without end) is ignored rather than taken for an event.
#include <gtest/gtest.h>

#include <string>

#include "Outcome.h"
#include "WorkerLines.h"

namespace {

std::string Without(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(WorkerLines, AVerdictComesBackWhole) {
    SessionEvent verdict;
    verdict.kind = SessionEvent::Kind::Verdict;
    verdict.headset.version = 0x0100;
    verdict.outcome.kind = OutcomeKind::VersionUnexpected;
    verdict.outcome.libraryMessage = "Upgrade finished \"ok\"";
    verdict.outcome.detail = "d\n";
    verdict.outcome.reportsSent = 17;
    verdict.outcome.reportsTotal = 400;
    verdict.outcome.restart = RestartCheck{RestartCheck::Kind::VersionUnexpected, 0x0100, 0x0102, 0x0101, 30};
    const std::string line = WorkerLine(verdict, false);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    const auto report = ParseWorkerLine(Without(line));
    ASSERT_TRUE(report);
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
    EXPECT_EQ(read.outcome.restart->expected, std::optional<std::uint16_t>(0x0101));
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
    const auto done = ParseWorkerLine(Without(WorkerLine(finished, true)));
    ASSERT_TRUE(done);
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
    ASSERT_TRUE(report && report->begun);
    EXPECT_EQ(*report->begun, begun);
}

// Lines that are no event the station reads: each is ignored.
class IgnoredLine : public ::testing::TestWithParam<std::string> {};

TEST_P(IgnoredLine, IsNoEvent) { EXPECT_FALSE(ParseWorkerLine(GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    WorkerLines, IgnoredLine,
    ::testing::Values("", "Upgrade finished", "[1,2]", "{\"event\":\"reboot\"}", "{\"event\":\"progress\"}",
                      "{\"event\":\"progress\",\"percent\":101}", "{\"event\":\"progress\",\"percent\":4.5}",
                      "{\"event\":\"progress\",\"percent\":\"50\"}", "{\"event\":\"verdict\",\"version\":256}",
                      "{\"event\":\"verdict\",\"version\":256,\"verdict\":{\"outcome\":\"exploded\","
                      "\"reports_sent\":0,\"reports_total\":0}}",
                      "{\"event\":\"verdict\",\"version\":70000,\"verdict\":{\"outcome\":\"successful\","
                      "\"reports_sent\":0,\"reports_total\":0}}",
                      "{\"event\":\"image\",\"image\":{\"decision\":9,\"size\":1,\"headset_version\":1}}",
                      "{\"event\":\"connected\",\"result\":1", "{\"event\":\"begun\",\"record\":{}}",
                      "{\"event\":\"denied\",\"problems\":[{\"node\":\"/dev/hidraw3\",\"error\":-1}]}"));

TEST(LineSplitter, GivesWholeLinesInPiecesAndDropsAnOverlongOne) {
    LineSplitter splitter;
    EXPECT_TRUE(splitter.Add("{\"event\":").empty());
    EXPECT_EQ(splitter.Add("\"started\"}\nnext"), std::vector<std::string>{"{\"event\":\"started\"}"});
    // A line without end that passes the limit is dropped up to its end,
    // and what follows it is read again.
    EXPECT_TRUE(splitter.Add(std::string(kWorkerLineLimit + 10, 'x')).empty());
    EXPECT_EQ(splitter.Add("still the long one\nshort\n"), std::vector<std::string>{"short"});
}

TEST(NoticeLines, OnlyTheStationsThreeAreRead) {
    for (const WorkerNotice notice : {WorkerNotice::Arrived, WorkerNotice::Removed, WorkerNotice::Stop})
        EXPECT_EQ(ParseNoticeLine(Without(NoticeLine(notice))), notice);
    for (const std::string other : {"", "arrived ", "ARRIVED", "stop\r", "removed\nremoved"})
        EXPECT_FALSE(ParseNoticeLine(other)) << other;
}

}  // namespace
