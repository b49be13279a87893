// An upgrade's run in the history: which process still runs, and the
// interrupted last upgrade of one headset, from its rows alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "HistoryDatabase.h"
#include "UpgradeRuns.h"
#include "ended_process.h"

namespace {

using qelvaro_test::EndedProcess;

TEST(UpgradeRuns, OnlyAProcessThatStillRunsSinceItsStartIsRunning) {
    const std::string self = ThisProcess();
    // The three parts, boot, pid and start, are parted by slashes; the cases below are built by
    // cutting there.
    ASSERT_EQ(std::count(self.begin(), self.end(), '/'), 2) << self;
    EXPECT_TRUE(ProcessRunning(self));
    const std::string boot = self.substr(0, self.find('/'));
    const std::string pid = std::to_string(::getpid());
    // A pid can be given to a later process, so the boot and the start have to match too, and the
    // start as a whole, as the added x shows. A pid part that is not a number is refused even
    // beside the true boot and start.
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
    char pattern[] = "/tmp/qelvaro_runs_XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    const std::filesystem::path file = root / "qelvaro/history.db";
    const std::string ended = EndedProcess();
    // serial, port, outcome, progress (a begun row's)
    const struct {
        const char* serial;
        const char* port;
        const char* outcome;
        int progress;
    } rows[] = {{"A1", "1-2", kBegunOutcome, 31},
                {"B2", "1-3", kBegunOutcome, 5},
                {"B2", "1-3", "successful", -1},
                {"", "1-4", kBegunOutcome, 7}};
    // The rows' order is the history's order, so B2's success comes after its begun row. Every row
    // gets a run id of its own, which makes that success a later upgrade and not the end of the
    // begun one.
    for (const auto& row : rows) {
        HistoryRecord record = NewHistoryRecord("station");
        record.serial = row.serial;
        record.port = row.port;
        record.outcome = row.outcome;
        record.run = NewRunId();
        // A row with -1 gets neither progress nor process; a begun row names a process that has
        // ended, so nothing still carries that upgrade on.
        if (row.progress >= 0) {
            record.progress = row.progress;
            record.process = ended;
        }
        ASSERT_EQ(RecordHistory(file, record), std::nullopt);
    }
    const auto interruptedOf = [&](const char* serial, const char* port) {
        Headset headset;
        headset.serial = serial;
        headset.port = port;
        return InterruptedLastUpgradeIn(file, headset);
    };
    const auto a1 = interruptedOf("A1", "1-9");  // another port: the serial tells it
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->progress, 31);
    // rfind from position 0 matches only at the start, so the text after the bracket is left open.
    EXPECT_EQ(InterruptedRunText(*a1).rfind("its last upgrade was interrupted at 31 % (", 0), 0u);
    EXPECT_FALSE(interruptedOf("B2", "1-3")) << "upgraded since";
    EXPECT_FALSE(interruptedOf("C3", "1-4")) << "a serial is not matched by port";
    const auto noSerial = interruptedOf("", "1-4");
    ASSERT_TRUE(noSerial) << "without a serial, the port tells it";
    EXPECT_EQ(noSerial->progress, 7);
    // Even the row recorded without a serial must not match a headset that has neither serial nor
    // port.
    EXPECT_FALSE(interruptedOf("", "")) << "nothing tells it";
    std::filesystem::remove_all(root);
}

}  // namespace
