// MurtelaHID_DownFW when the headset refuses, stays silent, reports failure
// or goes away, and when the file cannot be sent.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <vector>

#include "download_test.h"
#include "gbk.h"
#include "test_files.h"

using namespace headset_sim;

namespace {

const Report FAILURE_EVENT = report({0x55, 0x01, 0x00, 0x00});

TEST_F(DownloadTest, ARefusalEndsTheDownloadBeforeAnyData) {
    open({.answer = Answer::Refuse});
    const Download d = download(write_file("refused.bin", pattern_bytes(100)));
    EXPECT_EQ(d.result, 0);
    const std::string init = gbk("设备升级初始化成功\n");
    EXPECT_EQ(from_first(d.console, init), init + gbk("设备升级初始化失败\n") + "Enter update mode failed\n\n");
    EXPECT_EQ(channel->text(), "Enter update mode failed\n\n");
    EXPECT_TRUE(data_reports().empty());
}

// The silent headset answers every read at once with nothing, so the
// 5000 reads of the bound take no clock time.
TEST_F(DownloadTest, NoAnswerWithinFiveThousandReadsFails) {
    open({.answer = Answer::Never});
    const Download d = download(write_file("silent.bin", pattern_bytes(100)));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(occurrences(d.console, "waiting...\n"), 10000);
    EXPECT_EQ(occurrences(d.console, "read() timeout\n"), 5000);
    EXPECT_EQ(channel->text(), "Enter update mode failed\n\n");
    EXPECT_TRUE(data_reports().empty());
}

TEST_F(DownloadTest, AFailedRequestWriteGivesMinusOne) {
    open({.failing_writes = {2}});
    const Download d = download(write_file("unsent.bin", pattern_bytes(100)));
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(in_order(d.console, {gbk("设备升级初始化成功\n"), "Unable to write()/2: "})) << d.console;
    EXPECT_TRUE(headset->update_requests().empty());
}

// The final wait finds the failure event still in its buffer.
TEST_F(DownloadTest, AFailureEventDuringTheTransferFails) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 40, 11);
    open({.result = Result::Failure, .result_after_reports = 3, .paced = true});
    const Download d = download(write_file("failing.bin", file));
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(in_order(d.console, {gbk("读取到升级失败事件"), gbk("读取到升级失败事件\n"), "Update fail\n\n"}))
        << d.console;
    EXPECT_EQ(channel->text(), "Update fail\n\n");
    EXPECT_LT(data_reports().size(), 40u);
}

TEST_F(DownloadTest, NoResultEndsInFailureAfterTheFinalWait) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 2, 12);
    open({.result = Result::None});
    const Download d = download(write_file("mute.bin", file));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(headset->image(), file);
    EXPECT_TRUE(in_order(d.console, {"100.00\n", gbk("读取升级结果超时\n"), "Update fail\n\n"})) << d.console;
    EXPECT_EQ(channel->text(), "Update fail\n\n");
}

// The sender gives up after 5000 pause steps; the headset then reports
// failure. Paced, so the pause takes hold within about a report.
TEST_F(DownloadTest, APauseThatNeverEndsStopsTheSender) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 40, 13);
    open({.pauses = {{2, std::chrono::milliseconds(-1)}}, .paced = true});
    const Download d =
        download(write_file("stuck.bin", file), 1, HeadsetReaction{gbk("解除流控失败"), 1, FAILURE_EVENT});
    EXPECT_EQ(d.result, 0);
    EXPECT_GE(data_reports().size(), 2u);
    EXPECT_LT(data_reports().size(), 40u);
    EXPECT_TRUE(in_order(d.console, {gbk("打开流控\n"), gbk("解除流控失败"), gbk("读取到升级失败事件\n")}));
}

TEST_F(DownloadTest, FiveFailedSendsInARowStopTheSender) {
    open({.failing_writes = {4, 5, 6, 7, 8}});
    const Download d = download(write_file("broken.bin", pattern_bytes(63 * 20, 14)), 1,
                                HeadsetReaction{"Unable to write()/2: ", 5, FAILURE_EVENT});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(data_reports().size(), 1u);
    EXPECT_EQ(occurrences(d.console, "Unable to write()/2: "), 5);
}

// Files that give no data report: the sender ends at once (never blocks on
// a special file), and the result wait decides (here on the headset's
// failure event).
enum class Make { Nothing, SparseFile, Fifo, Folder, LinkToADevice };

struct UnsendableFile {
    const char* name;
    Make make;
    std::int64_t size;  // of the sparse file
    const char* sender_text;
};

void make_path(const std::string& path, const UnsendableFile& c) {
    switch (c.make) {
        case Make::Nothing:
            return;
        case Make::SparseFile:
            write_file(path, {});
            ASSERT_EQ(truncate(path.c_str(), c.size), 0);  // takes no disk space
            return;
        case Make::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            return;
        case Make::Folder:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            return;
        case Make::LinkToADevice:
            ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
            return;
    }
}

class UnsendableFiles : public DownloadTest, public ::testing::WithParamInterface<UnsendableFile> {};

TEST_P(UnsendableFiles, SendNothingAndLeaveTheResultToTheHeadset) {
    const UnsendableFile& c = GetParam();
    const std::string path = std::string(c.name) + ".bin";
    std::filesystem::remove_all(path);
    make_path(path, c);
    open({});
    const Download d = download(path, 1, HeadsetReaction{c.sender_text, 1, FAILURE_EVENT});
    std::filesystem::remove_all(path);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(data_reports().empty());
    EXPECT_TRUE(
        in_order(d.console, {"Enter update mode\n", c.sender_text, gbk("读取到升级失败事件\n"), "Update fail\n\n"}))
        << d.console;
    EXPECT_EQ(occurrences(d.console, "size:"), c.make == Make::SparseFile && c.size == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Download, UnsendableFiles,
    ::testing::Values(UnsendableFile{"Missing", Make::Nothing, 0, "open file failed\n"},
                      UnsendableFile{"Empty", Make::SparseFile, 0, "size:0\n"},
                      // Beyond what the signed 32-bit size and progress count can hold.
                      UnsendableFile{"Over2GiB", Make::SparseFile, std::int64_t{1} << 31, "open file failed\n"},
                      UnsendableFile{"Fifo", Make::Fifo, 0, "open file failed\n"},
                      UnsendableFile{"Folder", Make::Folder, 0, "open file failed\n"},
                      UnsendableFile{"LinkToADevice", Make::LinkToADevice, 0, "open file failed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnAbsentHeadsetIsNotOnline) {
    open({});
    headset->unplug();
    const Download d = download(write_file("absent.bin", pattern_bytes(100)));
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.console, gbk("设备不在线\n\n"));
    EXPECT_EQ(channel->text(), gbk("设备不在线\n\n"));
    EXPECT_EQ(channel->bytes().substr(0, 13), std::string("\xC9\xE8\xB1\xB8\xB2\xBB\xD4\xDA\xCF\xDF\x0A\x0A\x00", 13));
}

// Another headset with the same IDs in place of the session's is another
// USB device: the session's headset is absent, and the other gets nothing.
TEST_F(DownloadTest, AnotherHeadsetInPlaceOfTheSessionsIsNotTaken) {
    open({});
    headset->unplug();
    Headset other(bed, {.interfaces = {{0x41}}});
    const Download d = download(write_file("other.bin", pattern_bytes(100)));
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.console, gbk("设备不在线\n\n"));
    EXPECT_EQ(channel->text(), gbk("设备不在线\n\n"));
    EXPECT_TRUE(other.received(0).empty());
}

}  // namespace
