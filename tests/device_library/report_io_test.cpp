// MurtelaHID_Write, MurtelaHID_Read and MurtelaHID_ReleaseDev on an open
// session, and what they do when the headset goes away.
#include <cstring>
#include <vector>

#include "device_test.h"

using namespace headset_sim;

namespace {

// Tests plug in a simulated headset, connect, and then call the library's Write, Read and
// ReleaseDev, checking the result code, the console text and what each interface received. In the
// default setup report ID 0x55 routes to interface 0 and 0x41 to interface 1, so a test can tell
// where a report went. Refused arguments run as parameter tables, and the later tests unplug the
// headset or release the session to see what remains of the route table.
class OpenSession : public DeviceTest {
protected:
    void open(Config config = {}) {
        plug(std::move(config));
        // A failed assertion here leaves only open(); the calling test's body still runs on.
        ASSERT_EQ(connect().result, 1);
        // Drops the session-start report that connecting sent to the 0x55 interface, so the tests
        // count only their own writes.
        headset->clear_received();
    }
};

TEST_F(OpenSession, WriteSendsTheReportPaddedToSixtyFourBytes) {
    open();
    const uint8_t data[] = {0x41, 0x01, 0x02};
    const Call call = captured([&] { return lib.Write(data, sizeof data); });
    // The result is the padded size, not the 3 bytes passed in.
    EXPECT_EQ(call.result, 64);
    EXPECT_EQ(headset->received(1), std::vector<Report>{report({0x41, 0x01, 0x02})});
    EXPECT_TRUE(headset->received(0).empty());

    Report full = report({0x55, 0x10});
    // A marker in the last byte shows that a full-length report arrives without being cut.
    full[63] = 0x63;
    EXPECT_EQ(captured([&] { return lib.Write(full.data(), 64); }).result, 64);
    EXPECT_EQ(headset->received(0), std::vector<Report>{full});
}

// Bad arguments give -1, while a valid report whose ID has no route gives -3.
struct RefusedWrite {
    const char* name;
    bool null_report;
    int32_t length;
    uint8_t report_id;
    int32_t result;
};

class RefusedWrites : public OpenSession, public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(RefusedWrites, SendNothing) {
    open();
    const RefusedWrite& c = GetParam();
    // The report holds 64 bytes, so the Length65 case depends on the length being refused before
    // the data is read.
    Report data = report({c.report_id, 0x01});
    const Call call = captured([&] { return lib.Write(c.null_report ? nullptr : data.data(), c.length); });
    EXPECT_EQ(call.result, c.result);
    EXPECT_TRUE(headset->received(0).empty());
    EXPECT_TRUE(headset->received(1).empty());
}

INSTANTIATE_TEST_SUITE_P(ReportIo, RefusedWrites,
                         ::testing::Values(RefusedWrite{"LengthZero", false, 0, 0x41, -1},
                                           RefusedWrite{"Length65", false, 65, 0x41, -1},
                                           RefusedWrite{"NullReport", true, 64, 0x41, -1},
                                           RefusedWrite{"UnknownReportId", false, 64, 0x77, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenSession, AFailedWriteGivesMinusTwo) {
    // Write 1 was the session start.
    open({.script = {.failing_writes = {2}}});
    const uint8_t data[] = {0x41, 0x01};
    const Call call = captured([&] { return lib.Write(data, sizeof data); });
    EXPECT_EQ(call.result, -2);
    // Only the fixed start of the message is compared; the reason printed after it is left open.
    EXPECT_NE(call.console.find("Unable to write()/2: "), std::string::npos) << call.console;
}

TEST_F(OpenSession, DuplicateReportIdsRouteToTheFirstInterface) {
    open({.interfaces = {{0x55}, {0x41}, {0x41}}});
    const uint8_t data[] = {0x41, 0x07};
    EXPECT_EQ(captured([&] { return lib.Write(data, sizeof data); }).result, 64);
    EXPECT_EQ(headset->received(1).size(), 1u);
    EXPECT_TRUE(headset->received(2).empty());

    // The second interface's report is queued first, so a read that took the oldest report of
    // either 0x41 interface would return 0x22 instead of 0x11.
    headset->send(2, {0x41, 0x22});
    headset->send(1, {0x41, 0x11});
    uint8_t buffer[64];
    EXPECT_EQ(captured([&] { return lib.Read(0x41, buffer, 64, 200, 0); }).result, 64);
    EXPECT_EQ(buffer[1], 0x11);
}

TEST_F(OpenSession, ReadReturnsTheNextReportOfTheInterface) {
    open();
    // Queued before the read, so the first try finds it and no "waiting..." line is printed.
    headset->send(0, {0x55, 0x99, 0x01});
    uint8_t buffer[64];
    const Call call = captured([&] { return lib.Read(0x55, buffer, 64, 200, 0); });
    EXPECT_EQ(call.result, 64);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 64), report({0x55, 0x99, 0x01}));
    EXPECT_EQ(call.console, "");
}

TEST_F(OpenSession, ReadWithNoRetryTriesOnceAndClearsTheBuffer) {
    open();
    uint8_t buffer[64];
    // The fill value shows how far the clearing goes: with a length of 10, bytes 0 to 9 become
    // zero and bytes 10 to 63 keep 0xAA.
    std::memset(buffer, 0xAA, sizeof buffer);
    const Call call = captured([&] { return lib.Read(0x55, buffer, 10, 20, 0); });
    // A timeout is not an error code: the result is 0, the number of bytes read.
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.console, "waiting...\nread() timeout\n");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 0) << i;
    for (int i = 10; i < 64; ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
}

// The headset holds its answer back for three reads (no clock involved),
// so the fourth and last try of a read with three retries gets it.
TEST_F(OpenSession, ReadWithThreeRetriesTakesAReportOnTheFourthTry) {
    open({.script = {.answer_on_read = 4}});
    const uint8_t request[] = {0x55, 0x55, 0x00};
    // This request is what the simulated headset answers, with a report starting 0x55, 0x02, 0x01.
    ASSERT_EQ(captured([&] { return lib.Write(request, sizeof request); }).result, 64);
    uint8_t buffer[64];
    const Call call = captured([&] { return lib.Read(0x55, buffer, 64, 1000, 3); });
    EXPECT_EQ(call.result, 64);
    // One "waiting..." line for each of the three empty tries; the "read() timeout" line is
    // missing because the fourth try succeeds.
    EXPECT_EQ(call.console, "waiting...\nwaiting...\nwaiting...\n");
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0x55, 0x02, 0x01}));
}

// Bad arguments give -1 and an ID missing from a filled table gives -4. An empty table has its own
// code, -2, and prints a message, as the release test shows.
struct RefusedRead {
    const char* name;
    uint8_t report_id;
    bool null_buffer;
    int32_t length, timeout_ms, retries;
    int32_t result;
};

class RefusedReads : public OpenSession, public ::testing::WithParamInterface<RefusedRead> {};

TEST_P(RefusedReads, ReturnTheirCodeSilently) {
    open();
    const RefusedRead& c = GetParam();
    // One byte larger than a report, so the buffer is big enough even for the Length65 case.
    uint8_t buffer[65];
    const Call call = captured(
        [&] { return lib.Read(c.report_id, c.null_buffer ? nullptr : buffer, c.length, c.timeout_ms, c.retries); });
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(call.console, "");
}

INSTANTIATE_TEST_SUITE_P(ReportIo, RefusedReads,
                         ::testing::Values(RefusedRead{"LengthZero", 0x55, false, 0, 10, 0, -1},
                                           RefusedRead{"Length65", 0x55, false, 65, 10, 0, -1},
                                           RefusedRead{"NullBuffer", 0x55, true, 64, 10, 0, -1},
                                           RefusedRead{"NegativeTimeout", 0x55, false, 64, -1, 0, -1},
                                           RefusedRead{"NegativeRetries", 0x55, false, 64, 10, -1, -1},
                                           RefusedRead{"UnknownReportId", 0x77, false, 64, 10, 0, -4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenSession, UnpluggedHeadsetFailsWriteSilentlyAndReadWithItsError) {
    open();
    headset->unplug();
    const uint8_t data[] = {0x41, 0x01};
    const Call write = captured([&] { return lib.Write(data, sizeof data); });
    EXPECT_EQ(write.result, -1);
    EXPECT_EQ(write.console, "");
    // Still the text of the earlier connect: the failed write left no message in the channel
    // either.
    EXPECT_EQ(channel->text(), "MurtelaHID_IniDev:Success\n");

    // The table of the last successful scan is still there; its handle fails.
    uint8_t buffer[64];
    const Call read = captured([&] { return lib.Read(0x55, buffer, 64, 20, 0); });
    EXPECT_EQ(read.result, -1);
    // rfind with position 0 matches only at the start, so nothing, not even a "waiting..." line,
    // may come before the error.
    EXPECT_EQ(read.console.rfind("Unable to read(): ", 0), 0u) << read.console;
}

// Another headset with the same IDs, only the command interface, in place
// of the session's: it is another USB device, so the re-open does not take
// it (the session's headset is gone) and nothing reaches it.
TEST_F(OpenSession, AnotherHeadsetInPlaceOfTheSessionsIsNotTaken) {
    open();
    headset->unplug();
    Headset partial(bed, {.interfaces = {{0x55}}});
    // The ID is one the other headset does have, so a missing route on it cannot be the reason for
    // the refusal.
    const uint8_t data[] = {0x55, 0x01};
    const Call call = captured([&] { return lib.Write(data, sizeof data); });
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(channel->text(), "MurtelaHID_IniDev:Success\n");
    // An empty list also rules out a session-start report sent while trying to re-open.
    EXPECT_TRUE(partial.received(0).empty());
}

TEST_F(OpenSession, ReleaseTwiceClosesOnceAndEmptiesTheTable) {
    open();
    EXPECT_EQ(lib.ReleaseDev(), 1);
    // Releasing with nothing open still reports success, so callers may release more than once.
    EXPECT_EQ(lib.ReleaseDev(), 1);
    uint8_t buffer[64];
    const Call call = captured([&] { return lib.Read(0x55, buffer, 64, 20, 0); });
    // The result is -2 rather than the -4 of an unknown ID, which shows that the table is empty
    // and not merely lacking 0x55.
    EXPECT_EQ(call.result, -2);
    EXPECT_EQ(call.console, "Writable report does not exist\n");
}

}  // namespace
