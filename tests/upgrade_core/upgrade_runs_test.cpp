// An upgrade's run in the history: begun records folded into the final one,
// or told as interrupted once the process that began it has gone; which
// process still runs; and the interrupted last upgrade of one headset.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UpgradeRuns.h"

namespace {

struct Line {
    std::string run;
    std::string serial;
    std::string outcome;
    int progress = -1;  // -1: not a begun record
    bool liveProcess = false;
    std::string host = "here";
};

std::vector<HistoryEntry> Entries(const std::vector<Line>& lines, const std::string& deadProcess) {
    std::vector<HistoryEntry> entries;
    for (const Line& line : lines) {
        HistoryRecord record;
        record.run = line.run;
        record.serial = line.serial;
        record.outcome = line.outcome;
        record.host = line.host;
        if (line.progress >= 0) {
            record.progress = line.progress;
            record.process = line.liveProcess ? ThisProcess() : deadProcess;
        }
        entries.push_back({record, {}});
    }
    return entries;
}

std::vector<std::string> Told(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> told;
    for (const HistoryEntry& entry : entries)
        told.push_back(entry.record.serial + " " + entry.record.outcome +
                       (entry.record.progress ? " " + std::to_string(*entry.record.progress) : ""));
    return told;
}

// A process that has ended, as a begun record would have named it.
std::string EndedProcess() {
    int pipes[2];
    if (::pipe(pipes) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string self = ThisProcess();
        (void)!::write(pipes[1], self.data(), self.size());
        ::_exit(0);
    }
    ::close(pipes[1]);
    char text[256] = {};
    const ssize_t got = ::read(pipes[0], text, sizeof text - 1);
    ::close(pipes[0]);
    ::waitpid(child, nullptr, 0);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

TEST(UpgradeRuns, BegunRecordsFoldIntoTheFinalOneOrTellAnInterruptedRun) {
    const std::string ended = EndedProcess();
    ASSERT_FALSE(ended.empty());
    const struct {
        const char* name;
        std::vector<Line> lines;
        std::vector<std::string> told;
    } cases[] = {
        {"ended",
         {{"r1", "A1", kBegunOutcome, 1}, {"r1", "A1", kBegunOutcome, 11}, {"r1", "A1", "successful"}},
         {"A1 successful"}},
        {"killed at 21 %", {{"r1", "A1", kBegunOutcome, 1}, {"r1", "A1", kBegunOutcome, 21}}, {"A1 interrupted 21"}},
        {"under way in a process that runs", {{"r1", "A1", kBegunOutcome, 1, true}}, {"A1 under-way 1"}},
        {"a running process's pid on another host",
         {{"r1", "A1", kBegunOutcome, 1, true, "elsewhere"}},
         {"A1 interrupted 1"}},
        {"runs side by side keep their places",
         {{"r1", "A1", kBegunOutcome, 1},
          {"r2", "B2", kBegunOutcome, 1},
          {"", "C3", "successful"},
          {"r2", "B2", "refused"}},
         {"A1 interrupted 1", "B2 refused", "C3 successful"}},
        {"a refusal before any data", {{"r1", "A1", "image-older"}}, {"A1 image-older"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Told(FoldRuns(Entries(c.lines, ended), "here")), c.told);
    }
}

TEST(UpgradeRuns, OnlyAProcessThatStillRunsSinceItsStartIsRunning) {
    const std::string self = ThisProcess();
    ASSERT_EQ(std::count(self.begin(), self.end(), '/'), 2) << self;
    EXPECT_TRUE(ProcessRunning(self));
    const std::string boot = self.substr(0, self.find('/'));
    const std::string pid = std::to_string(::getpid());
    for (const std::string& other :
         {EndedProcess(), std::string(), std::string("garbage"),
          boot + "/" + pid + "/1",  // its pid, another start
          "another-boot/" + pid + self.substr(self.rfind('/')), boot + "/../self/" + self.substr(self.rfind('/') + 1),
          boot + "/" + pid + "/" + self.substr(self.rfind('/') + 1) + "x"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(ProcessRunning(other));
    }
}

TEST(UpgradeRuns, TheInterruptedLastUpgradeIsTheHeadsetsOwnAndOnlyItsLast) {
    const std::string ended = EndedProcess();
    const std::vector<HistoryEntry> folded = FoldRuns(
        Entries({{"r1", "A1", kBegunOutcome, 31}, {"r2", "B2", kBegunOutcome, 5}, {"r3", "B2", "successful"}}, ended),
        "here");
    Headset a1;
    a1.serial = "A1";
    a1.port = "1-9";  // another port: the serial tells it
    const auto interrupted = InterruptedLastRun(folded, a1);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->progress, 31);
    EXPECT_EQ(InterruptedRunText(*interrupted).rfind("its last upgrade was interrupted at 31 % (", 0), 0u);
    Headset b2;
    b2.serial = "B2";
    EXPECT_FALSE(InterruptedLastRun(folded, b2)) << "upgraded since";
    Headset c3;
    c3.serial = "C3";
    EXPECT_FALSE(InterruptedLastRun(folded, c3));
}

}  // namespace
