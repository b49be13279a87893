// MurtelaHID_DownFW: the handshake, the data reports on the wire, progress
// in the channel, flow control and the headset's result.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "download_test.h"
#include "gbk.h"
#include "test_files.h"

using namespace headset_sim;

namespace {

// Whether `texts` holds `wanted` in this order (other texts between).
bool seen_in_order(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    auto at = texts.begin();
    for (const std::string& w : wanted) {
        // Whole texts are compared, and each search starts just past the last match, so a text
        // wanted twice must be there twice.
        at = std::find(at, texts.end(), w);
        if (at == texts.end()) return false;
        ++at;
    }
    return true;
}

TEST_F(DownloadTest, AHundredByteFileGoesAsTwoReportsWithItsProgress) {
    const std::vector<uint8_t> file = pattern_bytes(100);
    open({.image_size = file.size()});
    const Download d = download(write_file("hundred.bin", file));

    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(headset->update_requests(), std::vector<Report>{report({0x55, 0x55, 0x01})});
    // A report is 64 bytes: 0x41, then 63 bytes of the file. 100 bytes make one full report and
    // one with the remaining 37.
    Report first(64, 0), second(64, 0);
    first[0] = second[0] = 0x41;
    std::copy(file.begin(), file.begin() + 63, first.begin() + 1);
    std::copy(file.begin() + 63, file.end(), second.begin() + 1);  // then 26 zero bytes
    EXPECT_EQ(data_reports(), (std::vector<Report>{first, second}));

    // Progress counts whole reports, padding too, against the file size: 63 of 100 gives 63.00,
    // then 126 of 100 gives 126.00. It ends above 100 when the size is no multiple of 63.
    EXPECT_TRUE(seen_in_order(d.channel_texts, {"63.00\n", "126.00\n", "Update finish success\n\n"}));
    EXPECT_EQ(channel->text(), "Update finish success\n\n");
    // The init line is expected twice: once before the headset's answer is read and once after it
    // has come.
    EXPECT_TRUE(in_order(d.console, {gbk("设备升级初始化成功\n"), gbk("设备升级初始化成功\n"), "Enter update mode\n",
                                     "size:100\n", "63.00\n", "126.00\n", "Update finish success\n\n"}))
        << d.console;
    // Looked for without its newline, so it holds whether the listener or the final wait saw the
    // event; the final wait's text ends in a newline.
    EXPECT_NE(d.console.find(gbk("读取到升级成功事件")), std::string::npos);
}

// The boundary case: 63 bytes fill one report exactly, and no empty second one may follow.
TEST_F(DownloadTest, ASixtyThreeByteFileIsOneReportAtOneHundredPercent) {
    const std::vector<uint8_t> file = pattern_bytes(63, 2);
    open({.image_size = file.size()});
    const Download d = download(write_file("one.bin", file));
    EXPECT_EQ(d.result, 1);
    ASSERT_EQ(data_reports().size(), 1u);
    EXPECT_EQ(headset->image(), file);
    EXPECT_TRUE(seen_in_order(d.channel_texts, {"100.00\n", "Update finish success\n\n"}));
}

TEST_F(DownloadTest, ALargerImageArrivesByteForByte) {
    const std::vector<uint8_t> file = pattern_bytes(64 * 1024 + 17, 3);
    open({.image_size = file.size()});
    const Download d = download(write_file("large.bin", file));
    EXPECT_EQ(d.result, 1);
    // 65553 bytes are 1040 full reports and 33 bytes more, so the image ends in 30 zero bytes and
    // is compared with the padded file.
    EXPECT_EQ(headset->image(), padded_image(file));
    EXPECT_EQ(occurrences(d.console, "Unable to write"), 0);
}

// A file that grows during the download: the headset gets the size the
// download started with, not a byte more.
TEST_F(DownloadTest, AFileThatGrowsDuringTheDownloadSendsOnlyItsStartingSize) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 400 + 10, 5);
    open({.image_size = file.size(), .paced = true});
    const std::string path = write_file("growing.bin", file);
    // Appends once half of the 25210 bytes has arrived, when the download has long taken its
    // starting size; the pacing leaves time for the growth to land mid-transfer.
    std::thread grower([&] {
        while (headset->image().size() < file.size() / 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(64 * 1024, '\x77');
    });
    const Download d = download(path);
    // Joined before the checks, as the thread uses the test's locals by reference.
    grower.join();
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(headset->image(), padded_image(file));
    // 400 full reports and one with the last 10 bytes and 53 zeros. Bytes of the growth would show
    // as 0x77 in place of those zeros or as further reports.
    EXPECT_EQ(data_reports().size(), 401u);
}

struct IndexCase {
    int32_t index;
    uint8_t byte;
};

class RequestIndex : public DownloadTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(RequestIndex, SendsOnlyTheLowByte) {
    const std::vector<uint8_t> file = pattern_bytes(63, 4);
    open({.image_size = file.size()});
    EXPECT_EQ(download(write_file("index.bin", file), GetParam().index).result, 1);
    EXPECT_EQ(headset->update_requests(), std::vector<Report>{report({0x55, 0x55, GetParam().byte})});
}

// 258 is 0x102, so 0x02 is sent; -1 has all bits set, so 0xFF is sent.
INSTANTIATE_TEST_SUITE_P(Download, RequestIndex,
                         ::testing::Values(IndexCase{1, 0x01}, IndexCase{258, 0x02}, IndexCase{-1, 0xFF}));

// The headset's answer comes with the 10th answer read: the nine before it
// each make two empty tries.
TEST_F(DownloadTest, AnAnswerOnTheTenthReadStartsTheTransfer) {
    const std::vector<uint8_t> file = pattern_bytes(63, 5);
    // Nine answer reads of two tries each use up 18 reads, so the 19th is the first try of the
    // tenth.
    open({.answer_on_read = 19, .image_size = file.size()});
    const Download d = download(write_file("late.bin", file));
    EXPECT_EQ(d.result, 1);
    const std::string init = gbk("设备升级初始化成功\n");
    std::string expected = init;
    for (int i = 0; i < 9; ++i) expected += "waiting...\nwaiting...\nread() timeout\n";
    expected += init + "Enter update mode\n";
    // Cut to the expected length, since the transfer's own output follows.
    EXPECT_EQ(from_first(d.console, init).substr(0, expected.size()), expected);
}

TEST_F(DownloadTest, PausesHoldTheStreamWithoutLosingOrRepeatingData) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 30, 6);
    open({.pauses = {{5, std::chrono::milliseconds(30)}, {12, std::chrono::milliseconds(30)}},
          .image_size = file.size()});
    const Download d = download(write_file("paused.bin", file));
    EXPECT_EQ(d.result, 1);
    // 30 full reports need no padding, so a lost or repeated report would change the image's
    // length.
    EXPECT_EQ(headset->image(), file);
    EXPECT_EQ(occurrences(d.console, gbk("打开流控\n")), 2);
    EXPECT_EQ(occurrences(d.console, gbk("解除流控\n")), 2);
}

// Paced like a real device, so the listener sees the event within about a
// report; the sender then stops before its next one.
TEST_F(DownloadTest, ASuccessEventMidFileStopsTheSender) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 40, 7);
    open({.result_after_reports = 3, .paced = true});
    const Download d = download(write_file("early.bin", file));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(channel->text(), "Update finish success\n\n");
    const std::size_t sent = data_reports().size();
    // The event comes after the third report, so at least three went out; how many more depends on
    // timing, but all 40 would mean the sender never stopped.
    EXPECT_GE(sent, 3u);
    EXPECT_LT(sent, 40u);
    const std::vector<uint8_t> image = headset->image();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
    // Decided by the listener, not by the final wait.
    EXPECT_EQ(d.console.find(gbk("读取到升级成功事件\n")), std::string::npos);
}

TEST_F(DownloadTest, AResultWithANonZeroFourthByteIsLeftToTheFinalWait) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 12, 8);
    open({.result_after_reports = 3, .result_byte3 = 0x07});
    const Download d = download(write_file("byte3.bin", file));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(headset->image(), file);  // the transfer went on to the end
    // The listener passes over an event whose byte 3 is not zero, while the final wait accepts it
    // and prints this text with the newline.
    EXPECT_NE(d.console.find(gbk("读取到升级成功事件\n")), std::string::npos);
    EXPECT_EQ(channel->text(), "Update finish success\n\n");
}

// Writes 1 and 2 are the session start and the request; write 4 is the
// second data report.
TEST_F(DownloadTest, AReportThatFailsTwiceIsSentOnceWhenItGetsThrough) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 4, 9);
    // Write 3 carries the first report, 4 and 5 fail on the second, and 6 gets it through. Two
    // failures in a row stay below the five that stop the sender.
    open({.image_size = file.size(), .failing_writes = {4, 5}});
    const Download d = download(write_file("retry.bin", file));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(headset->image(), file);
    EXPECT_EQ(occurrences(d.console, "Unable to write()/2: "), 2);
    // Each report is 25 percent of the file; a failed try must not print or advance the progress.
    for (const char* progress : {"25.00\n", "50.00\n", "75.00\n", "100.00\n"})
        EXPECT_EQ(occurrences(d.console, progress), 1) << progress;
}

TEST_F(DownloadTest, ADownloadAfterAFailedOneStartsClean) {
    const std::vector<uint8_t> file = pattern_bytes(63 * 20, 10);
    open({.result = Result::Failure, .result_after_reports = 2});
    const std::string path = write_file("again.bin", file);
    EXPECT_EQ(download(path).result, 0);

    // Only the headset's behavior changes; the session stays open, so any state left by the failed
    // download would upset the second one.
    headset->script({.image_size = file.size()});
    const Download d = download(path);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(headset->image(), file);
    // The requests of both downloads are counted here, while the image above must hold the second
    // one's data alone.
    EXPECT_EQ(headset->update_requests().size(), 2u);
}

}  // namespace
