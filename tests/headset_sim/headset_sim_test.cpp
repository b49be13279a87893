// The simulated headset as hidapi sees it: the same calls the library makes.
#include <hidapi/hidapi.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headset_sim/descriptors.h"
#include "headset_sim/headset.h"

using namespace headset_sim;

namespace {

// Drives the simulated headset through hidapi and libudev and compares what they return with what
// the headset itself recorded. Each test builds headsets on the fixture's test bed and opens their
// nodes by interface index, 0 for commands and 1 for data. The protocol tests add a script: a
// request goes out on interface 0, data reports on interface 1, and the answer, pauses and result
// are read back on interface 0. Tests that run several cases in one body tear the protocol fixture
// down after each case and must null both handles, because the framework tears it down once more
// at the end.
struct Entry {
    std::string path;
    uint16_t vid, pid, release;
    std::wstring product, manufacturer, serial;
    int interface_number;
};

// Copies hidapi's linked list into entries that own their strings, so they stay valid after the
// list is freed. A string the device does not give is null in the list and becomes an empty one
// here, since building a wstring from null is undefined. No match gives an empty vector.
std::vector<Entry> enumerate(uint16_t vid = 0x1a2b, uint16_t pid = 0x3c4d) {
    std::vector<Entry> result;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (hid_device_info* e = list; e; e = e->next)
        result.push_back({e->path, e->vendor_id, e->product_id, e->release_number,
                          e->product_string ? e->product_string : L"",
                          e->manufacturer_string ? e->manufacturer_string : L"",
                          e->serial_number ? e->serial_number : L"", e->interface_number});
    hid_free_enumeration(list);
    return result;
}

// The bed is a member, so it exists before hid_init runs and goes only after hid_exit. Headsets
// that a test declares as locals are destroyed before both.
class HeadsetSim : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hid_init(), 0); }
    void TearDown() override { hid_exit(); }
    TestBed bed;
};

TEST_F(HeadsetSim, EnumerationListsBothInterfacesWithTheIdentity) {
    Headset headset(bed);
    auto entries = enumerate();
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].vid, 0x1a2b);
        EXPECT_EQ(entries[i].pid, 0x3c4d);
        EXPECT_EQ(entries[i].release, 0x0100);
        EXPECT_EQ(entries[i].product, L"Model 7");
        EXPECT_EQ(entries[i].manufacturer, L"Murtela");
        EXPECT_EQ(entries[i].serial, L"MT7-000042");
    }
    // Both lists are sorted because only the set of nodes matters: hidapi lists devices in its own
    // enumeration order, which need not be the order of the headset's interfaces.
    auto nodes = headset.nodes();
    std::vector<std::string> paths = {entries[0].path, entries[1].path};
    std::sort(paths.begin(), paths.end());
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(paths, nodes);
}

// Pads a short head with zeros to the full 64 bytes, so that it can be compared with a whole
// report: {0x55, 0x57} becomes those two bytes and 62 zeros.
Report report(std::initializer_list<uint8_t> head) {
    Report r(head);
    r.resize(64, 0);
    return r;
}

// Opens the interface of `report_id` (the headset's only one by default).
hid_device* open_interface(const Headset& headset, std::size_t iface) {
    // An interface index past the end throws from at() instead of reading beyond the list. A node
    // that cannot be opened gives null, which the callers check; they also close the handle.
    return hid_open_path(headset.nodes().at(iface).c_str());
}

// The buffer is larger than a report, so the size of the result is the length hidapi really
// delivered. A timeout (0) and an error (-1) both come back as an empty report; a test that has to
// tell them apart calls hid_read_timeout itself.
Report read_one(hid_device* dev, int timeout_ms = 1000) {
    Report buffer(256, 0);
    int n = hid_read_timeout(dev, buffer.data(), buffer.size(), timeout_ms);
    buffer.resize(std::max(n, 0));
    return buffer;
}

TEST_F(HeadsetSim, DescriptorsDeclareTheirReportIds) {
    Headset headset(bed);
    const uint8_t ids[] = {0x55, 0x41};
    for (std::size_t i = 0; i < 2; ++i) {
        hid_device* dev = open_interface(headset, i);
        ASSERT_NE(dev, nullptr);
        std::vector<uint8_t> d(4096);
        int n = hid_get_report_descriptor(dev, d.data(), d.size());
        ASSERT_GT(n, 0);
        d.resize(n);
        // 0x85 is the HID item prefix for a one-byte report ID, so the byte after its first
        // occurrence is the ID that the interface declares.
        auto at = std::find(d.begin(), d.end(), 0x85);
        ASSERT_NE(at, d.end());
        EXPECT_EQ(*(at + 1), ids[i]);
        EXPECT_EQ(d.back(), 0xC0);  // a well-formed descriptor ends its collection
        wchar_t product[64] = {};
        EXPECT_EQ(hid_get_product_string(dev, product, 64), 0);
        EXPECT_EQ(std::wstring(product), L"Model 7");
        ASSERT_NE(hid_get_device_info(dev), nullptr);
        EXPECT_EQ(hid_get_device_info(dev)->release_number, 0x0100);
        hid_close(dev);
    }
}

TEST_F(HeadsetSim, OddDescriptorsAreServedAsConfigured) {
    Config config;
    // One interface for each odd form, in index order. The first carries 0x33 as an extra byte,
    // which must turn up behind the first 0x85, ahead of the item for its configured ID 0x55.
    config.interfaces = {{0x55, Descriptor::ByteInData, 0x33},
                         {0x41, Descriptor::EndsIn0x85},
                         {0x00, Descriptor::WithoutReportId},
                         {0x41, Descriptor::Unreadable}};
    Headset headset(bed, config);
    ASSERT_EQ(enumerate().size(), 4u);
    // Returns hidapi's result beside the bytes. A negative result is kept for the caller to check,
    // while the size is clamped to 0, because resizing to a negative number would ask for a huge
    // vector.
    auto descriptor = [&](std::size_t i) {
        hid_device* dev = open_interface(headset, i);
        EXPECT_NE(dev, nullptr);
        std::vector<uint8_t> d(4096);
        int n = hid_get_report_descriptor(dev, d.data(), d.size());
        hid_close(dev);
        d.resize(std::max(n, 0));
        return std::make_pair(n, d);
    };
    auto [n0, d0] = descriptor(0);
    auto first = std::find(d0.begin(), d0.end(), 0x85);
    ASSERT_NE(first, d0.end());
    EXPECT_EQ(*(first + 1), 0x33);
    // There must be a second 0x85 further on. A scan that stops at the first one reads 0x33, so
    // this descriptor shows which of the two a reader goes by.
    EXPECT_NE(std::find(first + 1, d0.end(), 0x85), d0.end());
    auto [n1, d1] = descriptor(1);
    ASSERT_GT(n1, 0);
    // The only 0x85 is the last byte, so no ID follows it; a reader that takes the next byte
    // without checking the length would run past the end.
    EXPECT_EQ(d1.back(), 0x85);
    EXPECT_EQ(std::count(d1.begin(), d1.end(), 0x85), 1);
    auto [n2, d2] = descriptor(2);
    ASSERT_GT(n2, 0);
    EXPECT_EQ(std::count(d2.begin(), d2.end(), 0x85), 0);
    // The unreadable interface is still enumerated and can be opened; only the request for its
    // descriptor fails.
    EXPECT_LT(descriptor(3).first, 0);
}

TEST_F(HeadsetSim, WritesArriveWholeAndReadsReturnOneReportEach) {
    Headset headset(bed);
    hid_device* dev = open_interface(headset, 0);
    ASSERT_NE(dev, nullptr);
    Report out = report({0x55, 0x57});
    // A mark in the last byte shows that the report arrives at full length: without it, a report
    // cut short and filled up with zeros would compare equal.
    out[63] = 0xEE;
    EXPECT_EQ(hid_write(dev, out.data(), out.size()), 64);
    ASSERT_EQ(headset.received(0).size(), 1u);
    EXPECT_EQ(headset.received(0)[0], out);

    // Two bytes are sent but 64 are read, so the headset pads what it sends. Both reports are
    // queued before the first read, which shows that one read does not merge them or drop the
    // second.
    headset.send(0, {0x55, 0x10});
    headset.send(0, {0x55, 0x11});
    Report first = read_one(dev), second = read_one(dev);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first[1], 0x10);
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(second[1], 0x11);
    EXPECT_EQ(read_one(dev, 30).size(), 0u) << "nothing queued: the read times out";
    hid_close(dev);
}

TEST_F(HeadsetSim, UnplugFailsOpenHandlesAndReplugComesBack) {
    Headset(bed).unplug();  // the test bed opens its own sockets on first use
    // The baseline for the comparison at the end. It is taken outside the inner block, so that by
    // then the headset and both handles are gone and a descriptor left open shows as a difference.
    const int descriptors_before = stable_descriptor_count();
    {
        Headset headset(bed);
        hid_device* dev = open_interface(headset, 0);
        ASSERT_NE(dev, nullptr);
        headset.unplug();
        EXPECT_TRUE(enumerate().empty());
        Report out = report({0x55, 0x57});
        EXPECT_LT(hid_write(dev, out.data(), out.size()), 0);
        Report in(64);
        // An unplugged device must give an error here, not the 0 of a timeout, so the result is
        // checked directly and not through read_one.
        EXPECT_LT(hid_read_timeout(dev, in.data(), in.size(), 50), 0);
        hid_close(dev);

        headset.replug();
        ASSERT_EQ(enumerate().size(), 2u);
        // The handle from before the unplug stays dead after the replug. The node is looked up
        // again and opened anew.
        dev = open_interface(headset, 0);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(hid_write(dev, out.data(), out.size()), 64);
        hid_close(dev);
    }
    EXPECT_EQ(stable_descriptor_count(), descriptors_before);
}

TEST_F(HeadsetSim, PlugAndUnplugSendUevents) {
    udev* u = udev_new();
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    // With the filter on whole USB devices, the notices for a headset's interfaces and hidraw
    // nodes are left out, so one plug or unplug is one action to read.
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    udev_monitor_enable_receiving(monitor);
    // Gives an empty string when no notice comes within two seconds, so a missing one fails the
    // comparison instead of hanging the test. The notices are read strictly in order: a second
    // "remove" from the headset's destruction would be taken for the "add" expected after it.
    auto next_action = [&]() -> std::string {
        pollfd p{udev_monitor_get_fd(monitor), POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return "";
        udev_device* d = udev_monitor_receive_device(monitor);
        if (!d) return "";
        std::string action = udev_device_get_action(d);
        udev_device_unref(d);
        return action;
    };
    {
        Headset headset(bed);
        EXPECT_EQ(next_action(), "add");
        headset.unplug();
        EXPECT_EQ(next_action(), "remove");
    }
    const std::string other = bed.add_other_usb_device("USB Ethernet");
    EXPECT_EQ(next_action(), "add");
    bed.remove_device(other);
    EXPECT_EQ(next_action(), "remove");
    udev_monitor_unref(monitor);
    udev_unref(u);
}

// Several paced headsets written at once, each by a host of its own as fast
// as its writes return: each keeps a full-speed device's pace of at most one
// report a millisecond, from its own record of when each report came in and
// when its write returned. The pace each reached is printed.
TEST_F(HeadsetSim, SeveralPacedHeadsetsAtOnceEachTakeAReportAMillisecond) {
    constexpr int kHeadsets = 4;
    constexpr int kReports = 300;
    Config config;
    config.script.paced = true;
    std::vector<std::unique_ptr<Headset>> headsets;
    for (int i = 0; i < kHeadsets; ++i) {
        config.identity.serial = "P" + std::to_string(i + 1);
        headsets.push_back(std::make_unique<Headset>(bed, config));
    }
    // Each thread counts in its own element only, and the counts are read after all threads are
    // joined, so no lock is needed. A host that cannot open its node leaves its count at 0, which
    // the check of the written reports catches.
    std::vector<int> written(kHeadsets, 0);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kHeadsets; ++i) {
        // The node is looked up and copied into the closure while the thread is being created, so
        // the thread itself does not touch the headset object.
        hosts.emplace_back([&, i, node = headsets[i]->nodes().at(1)] {
            hid_device* data = hid_open_path(node.c_str());
            if (data == nullptr) return;
            for (int r = 0; r < kReports; ++r) {
                Report report(64, static_cast<uint8_t>(r));
                report[0] = 0x41;
                if (hid_write(data, report.data(), report.size()) == 64) ++written[i];
            }
            hid_close(data);
        });
    }
    for (std::thread& host : hosts) host.join();

    using Clock = std::chrono::steady_clock;
    Clock::time_point latest_first = Clock::time_point::min(), earliest_last = Clock::time_point::max();
    for (int i = 0; i < kHeadsets; ++i) {
        const std::string serial = headsets[i]->config().identity.serial;
        ASSERT_EQ(written[i], kReports) << serial;
        const std::vector<Headset::Taken> times = headsets[i]->data_report_times();
        ASSERT_EQ(times.size(), static_cast<std::size_t>(kReports)) << serial;
        // From the first report's arrival to the last one's return: one
        // millisecond a report after the first, at the least.
        const auto span = std::chrono::duration<double, std::milli>(times.back().returned - times.front().arrived);
        // Of 300 reports the first may be taken at once and the other 299 need a millisecond each,
        // so the span is 299 ms or more.
        EXPECT_GE(span.count(), kReports - 1) << serial << ": more than one report a millisecond";
        for (std::size_t r = 1; r < times.size(); ++r)
            ASSERT_GE(times[r].arrived, times[r - 1].returned)
                << serial << ": report " << r << " came in before the write before it returned";
        std::printf("%s: %d reports in %.1f ms, %.3f a millisecond\n", serial.c_str(), kReports, span.count(),
                    kReports / span.count());
        latest_first = std::max(latest_first, times.front().returned);
        earliest_last = std::min(earliest_last, times.back().arrived);
    }
    // The runs overlap only if the last headset to start had taken its first report before the
    // first one to finish got its last. If one ran from 0 to 300 ms and the next from 300 ms on,
    // the first time would be about 301 and the second about 299, and the check fails.
    EXPECT_LT(latest_first, earliest_last) << "the headsets took their reports one after another, not at once";
}

// umockdev names a listener's socket after its descriptor number alone, in
// the folder that every process beside the test bed shares: a program
// started beside a listener holds that number, so that its own listener
// cannot take the name over.
TEST_F(HeadsetSim, AProgramStartedBesideAListenerHoldsItsNumber) {
    udev* u = udev_new();
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    ASSERT_EQ(udev_monitor_enable_receiving(monitor), 0);
    const int number = udev_monitor_get_fd(monitor);
    // The list is taken in the parent, before the fork, and the child inherits the same numbers.
    const std::vector<int> listeners = bed.listener_descriptors();
    EXPECT_NE(std::find(listeners.begin(), listeners.end(), number), listeners.end());

    // The monitor's socket closes on exec: the program has the number only
    // when it was held.
    const std::string open_there = "test -e /proc/self/fd/" + std::to_string(number);
    const pid_t child = fork();
    if (child == 0) {
        // Must come before execl: the hold is what carries the numbers over into the new program.
        hold_descriptors(listeners);
        execl("/bin/sh", "sh", "-c", open_there.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit ends the child without running
        // the test framework's or the parent's cleanup a second time. The shell itself ends with
        // the status of its test command, 0 when the number is open there.
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    udev_monitor_unref(monitor);
    udev_unref(u);
}

// A program started apart from the bed's processes (a second upgrade from
// another terminal) holds nothing, and its listener may get the number of
// one that listens already: the earlier listener still gets its notices,
// as every listener does on a real kernel. (A second upgrade refused as
// busy once left the first waiting for a restart that it never heard of.)
TEST_F(HeadsetSim, AListenerKeepsItsNoticesWhenAnotherProcessListensUnderItsNumber) {
    udev* u = udev_new();
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    ASSERT_EQ(udev_monitor_enable_receiving(monitor), 0);
    const int number = udev_monitor_get_fd(monitor);
    // The bed renames the new socket as soon as it sees it; a loaded
    // machine may take a moment (another program starts later than that).
    const std::string plain_name = bed.root() + "/event" + std::to_string(number);
    // Waits up to two seconds (200 times 10 ms) for the plain name to disappear, so that the other
    // process finds it free.
    for (int i = 0; i < 200 && access(plain_name.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const pid_t child = fork();
    if (child == 0) {
        // The child's next descriptor is `number`: every lower one is taken.
        close(number);
        // open takes the lowest free number, so /dev/null fills the gaps until it lands on the
        // wanted one. Closing that again leaves it as the next number to be given out. All this
        // touches only the child's copies; the parent's monitor stays open.
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0 && fd != number;) {
        }
        close(number);
        udev_monitor* other = udev_monitor_new_from_netlink(udev_new(), "udev");
        // Separate exit codes tell a socket with the wrong number (2) from one that could not
        // start listening (3). The parent prints the status.
        if (udev_monitor_get_fd(other) != number) _exit(2);
        _exit(udev_monitor_enable_receiving(other) == 0 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other listener got no socket numbered " << number << " (status " << status << ")";

    // Plugged only after the other process has listened and ended, so the arrival notice is sent
    // after the number was used twice.
    Headset headset(bed);
    pollfd p{number, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no notice of the headset's arrival";
    udev_device* device = udev_monitor_receive_device(monitor);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(udev_device_get_action(device), "add");
    udev_device_unref(device);
    udev_monitor_unref(monitor);
    udev_unref(u);
}

// The protocol side: the update handshake, flow control and the result.
class HeadsetProtocol : public HeadsetSim {
protected:
    // The script is in place before either handle is opened, so it covers the first write. Restart
    // settings travel in the config, not in the script.
    void start(Script script, Config config = {}) {
        headset = std::make_unique<Headset>(bed, config);
        headset->script(script);
        cmd = open_interface(*headset, 0);
        data = open_interface(*headset, 1);
        ASSERT_NE(cmd, nullptr);
        ASSERT_NE(data, nullptr);
    }
    // Handles are closed before the headset goes and before the base class ends hidapi. The
    // pointers are not nulled here, so whoever calls this by hand must do it, or the next call
    // closes them twice.
    void TearDown() override {
        if (cmd) hid_close(cmd);
        if (data) hid_close(data);
        headset.reset();
        HeadsetSim::TearDown();
    }
    void request_update(uint8_t index = 7) {
        Report r = report({0x55, 0x55, index});
        ASSERT_EQ(hid_write(cmd, r.data(), r.size()), 64);
    }
    // Returns how many writes went through; a failed one does not stop the rest. The payload of
    // each report is filled with its index, which starts at 0 again with every call.
    int send_data(int count) {
        int ok = 0;
        for (int i = 0; i < count; ++i) {
            Report r(64, static_cast<uint8_t>(i));
            r[0] = 0x41;
            if (hid_write(data, r.data(), r.size()) == 64) ++ok;
        }
        return ok;
    }
    std::unique_ptr<Headset> headset;
    hid_device* cmd = nullptr;
    hid_device* data = nullptr;
};

TEST_F(HeadsetProtocol, AnswersTheUpdateRequestAsScripted) {
    struct Case {
        Answer answer;
        int on_read;
        uint8_t expected;
    } cases[] = {{Answer::Accept, 1, 0x01}, {Answer::Refuse, 1, 0x00}, {Answer::Accept, 10, 0x01}};
    for (const Case& c : cases) {
        Script s;
        s.answer = c.answer;
        s.answer_on_read = c.on_read;
        start(s);
        request_update(0x02);
        int empty_reads = 0;
        Report answer;
        while ((answer = read_one(cmd, 1000)).empty() && empty_reads < 100) ++empty_reads;
        // An answer due on the tenth read means nine empty reads before it. The loop above gives
        // up after 100, so a missing answer fails the size check below.
        EXPECT_EQ(empty_reads, c.on_read - 1);
        ASSERT_EQ(answer.size(), 64u);
        EXPECT_EQ(answer[1], 0x02);
        EXPECT_EQ(answer[2], c.expected);
        ASSERT_EQ(headset->update_requests().size(), 1u);
        EXPECT_EQ(headset->update_requests()[0][2], 0x02);
        TearDown();
        cmd = data = nullptr;
    }
}

TEST_F(HeadsetProtocol, NeverAnswersButReadsReturnAtOnceUntilTheHostWritesAgain) {
    Script s;
    s.answer = Answer::Never;
    start(s);
    request_update();
    // Each read allows a full minute, so 50 that really waited would take 50 minutes: the test
    // ends in reasonable time only because the reads return at once.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(read_one(cmd, 60000).size(), 0u);
    send_data(1);
    Report in(64);
    // Read directly, because the exact 0 of a timeout is expected and read_one would hide an
    // error.
    EXPECT_EQ(hid_read_timeout(cmd, in.data(), in.size(), 20), 0) << "silent again after a write";
}

TEST_F(HeadsetProtocol, StoresDataInOrderWithPausesAndTheResult) {
    Script s;
    s.pauses = {{2, std::chrono::milliseconds(30)}};
    // 305 bytes at 63 a report: four reports hold 252, so the fifth completes the image and brings
    // the result.
    s.image_size = 5 * 63 - 10;  // five reports
    s.result_byte3 = 0x07;
    start(s);
    request_update();
    ASSERT_EQ(read_one(cmd)[2], 0x01);
    EXPECT_EQ(send_data(2), 2);
    EXPECT_EQ(read_one(cmd), report({0x55, 0x60, 0xFF, 0x00}));
    EXPECT_EQ(read_one(cmd), report({0x55, 0x60, 0x00, 0x00})) << "resumes after its delay";
    EXPECT_EQ(send_data(3), 3);
    EXPECT_EQ(read_one(cmd), report({0x55, 0x01, 0x01, 0x07}));
    auto image = headset->image();
    ASSERT_EQ(image.size(), 5u * 63);
    // The report ID is not stored, so each report fills 63 bytes. The first call sent fills 0 and
    // 1 and the second 0, 1 and 2, so the report at index 4 holds 2.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(image[r * 63], r < 2 ? r : r - 2);
}

TEST_F(HeadsetProtocol, FailsChosenWritesWithoutRecordingThem) {
    Script s;
    // These numbers count writes on both interfaces, the update request included. Of the four data
    // writes, numbers 2 and 3 fail and 4 and 5 arrive, and these two bring the result, as failed
    // writes do not count towards it.
    s.failing_writes = {2, 3};
    s.result = Result::Failure;
    s.result_after_reports = 2;
    start(s);
    request_update();            // write 1
    EXPECT_EQ(send_data(4), 2);  // writes 2 and 3 fail
    EXPECT_EQ(headset->received(1).size(), 2u);
    read_one(cmd);  // the answer
    EXPECT_EQ(read_one(cmd), report({0x55, 0x01, 0x00, 0x00}));
}

TEST_F(HeadsetProtocol, FailsDataWritesCountedFromTheUpdateRequest) {
    Script s;
    s.failing_data_writes = {2, 3};
    start(s);
    request_update();
    EXPECT_EQ(send_data(4), 2) << "the 2nd and 3rd data writes after the request fail";
    request_update();
    EXPECT_EQ(send_data(3), 1) << "counted again from the next request";
}

TEST_F(HeadsetProtocol, PulledOutAfterTheChosenDataReport) {
    Script s;
    s.unplug_after_reports = 3;
    start(s);
    request_update();
    ASSERT_EQ(send_data(3), 3);
    // The headset may leave a moment after the third write returns, so the test polls for up to
    // five seconds.
    for (int i = 0; i < 500 && headset->plugged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(headset->plugged());
    EXPECT_EQ(send_data(1), 0) << "the open handle fails once the headset is gone";
    EXPECT_EQ(headset->image().size(), 3u * 63);
}

TEST_F(HeadsetProtocol, APauseThatNeverEnds) {
    Script s;
    s.pauses = {{1, std::chrono::milliseconds(-1)}};
    // Without a result, the pause is the last thing the headset has to say, and the empty read at
    // the end can only mean that no resume came.
    s.result = Result::None;
    start(s);
    request_update();
    read_one(cmd);
    send_data(1);
    EXPECT_EQ(read_one(cmd), report({0x55, 0x60, 0xFF, 0x00}));
    EXPECT_EQ(read_one(cmd, 200).size(), 0u);
}

// Long enough for the test to read the result before the headset leaves.
constexpr std::chrono::milliseconds kRestartDelay{300};

TEST_F(HeadsetProtocol, RestartsAfterASuccessOnTheSamePort) {
    struct Case {
        const char* name;
        Restart restart;
        bool back;
        uint16_t version;
    } cases[] = {
        {"new version by default", {true, kRestartDelay, std::nullopt, false}, true, 0x0101},
        {"the version asked for", {true, kRestartDelay, 0x0234, false}, true, 0x0234},
        {"never back", {true, kRestartDelay, std::nullopt, true}, false, 0x0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.restart = c.restart;
        Script s;
        // One report completes the image, so a single data write leads to the result and the
        // restart.
        s.image_size = 63;
        start(s, config);
        const std::string port = headset->port();
        request_update();
        ASSERT_EQ(read_one(cmd)[2], 0x01);
        ASSERT_EQ(send_data(1), 1);
        EXPECT_EQ(read_one(cmd), report({0x55, 0x01, 0x01, 0x00}));
        // Waits with a hang guard, not a time limit: a loaded machine is slow.
        const auto waitFor = [](const std::function<bool()>& done) {
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        if (c.back) {
            waitFor([&] { return headset->history().back == 1; });
            EXPECT_EQ(headset->history().back, 1) << "it left and came back";
            // The enumeration is awaited separately, since the system may list the interfaces
            // later than the headset notes its return.
            waitFor([&] { return enumerate().size() == 2; });
        } else {
            waitFor([&] { return headset->history().done == 1; });
            EXPECT_FALSE(headset->plugged()) << "it leaves";
            // Four delays are 1.2 seconds, well past the moment at which a restart would have
            // brought it back.
            std::this_thread::sleep_for(4 * kRestartDelay);  // and stays away
        }
        const auto present = enumerate();
        EXPECT_EQ(present.size(), c.back ? 2u : 0u);
        for (const Entry& e : present) {
            EXPECT_EQ(e.release, c.version);
            EXPECT_EQ(e.serial, L"MT7-000042");
        }
        if (c.back) {
            EXPECT_EQ(headset->port(), port);
        }
        TearDown();
        cmd = data = nullptr;
    }
}

// What a waiter learns of the headset: `done` comes when the upgrade ended
// as the headset sees it, after a success only once it is back from its
// restart; a pull while it restarts keeps it away.
TEST_F(HeadsetProtocol, HistoryTellsWhenTheUpgradeIsDone) {
    struct Case {
        const char* name;
        Answer answer;
        Result result;
        bool restart, never_back;
        int unplug_after;
        bool pull_at_result;
        bool plugged;  // at the end
        History expected;
    } cases[] = {
        {"back from its restart", Answer::Accept, Result::Success, true, false, 0, false, true, {2, 100, 1, 1, 0}},
        {"no restart", Answer::Accept, Result::Success, false, false, 0, false, true, {2, 100, 1, 0, 0}},
        {"never back", Answer::Accept, Result::Success, true, true, 0, false, false, {2, 100, 1, 0, 0}},
        {"failure result", Answer::Accept, Result::Failure, true, false, 0, false, true, {2, 100, 1, 0, 0}},
        {"no result", Answer::Accept, Result::None, true, false, 0, false, true, {2, 100, 1, 0, 0}},
        {"refused", Answer::Refuse, Result::Success, true, false, 0, false, true, {0, 0, 1, 0, 0}},
        {"unanswered", Answer::Never, Result::Success, true, false, 0, false, true, {0, 0, 1, 0, 0}},
        {"unplugged after a report", Answer::Accept, Result::Success, true, false, 1, false, false, {1, 50, 1, 0, 1}},
        {"pulled while it restarts", Answer::Accept, Result::Success, true, false, 0, true, false, {2, 100, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        // The pull comes at once after the result, well before the restart's return.
        const auto delay = std::chrono::milliseconds(c.pull_at_result ? 1000 : 10);
        config.restart = {c.restart, delay, std::nullopt, c.never_back};
        Script s;
        // Two reports make the image, so one report before a pull is 50 percent and both are 100.
        s.image_size = 2 * 63;
        s.answer = c.answer;
        s.result = c.result;
        s.unplug_after_reports = c.unplug_after;
        start(s, config);
        std::mutex mutex;
        std::condition_variable changed;
        int changes = 0;
        // The count changes under the mutex that the waiting loop holds while it looks at the
        // history. A change that falls between its check and its wait therefore cannot be missed.
        headset->watch([&] {
            {
                std::lock_guard lock(mutex);
                ++changes;
            }
            changed.notify_all();
        });
        request_update();
        if (c.answer == Answer::Accept) {
            // at() throws on an empty read, where indexing would read past the end. The refused
            // and unanswered cases skip this block, send no data and must still reach done.
            ASSERT_EQ(read_one(cmd, 120000).at(2), 0x01);
            send_data(c.unplug_after ? c.unplug_after : 2);
        }
        if (c.pull_at_result) {
            headset->unplug();
            std::this_thread::sleep_for(delay + std::chrono::milliseconds(500));  // a restart would be back by now
        }
        // A hang guard, not a time limit: the wait ends with the change.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::unique_lock lock(mutex);
        // Each round remembers the count, checks for done and sleeps until the count moves. The
        // case pulled during its restart skips the loop, because its done is expected to stay 0.
        for (int seen = changes; !c.pull_at_result && headset->history().done == 0; seen = changes)
            ASSERT_TRUE(changed.wait_until(lock, guard, [&] { return changes != seen; }));
        lock.unlock();
        const History history = headset->history();
        EXPECT_EQ(history.data_reports, c.expected.data_reports);
        EXPECT_EQ(history.percent, c.expected.percent);
        EXPECT_EQ(history.done, c.expected.done);
        EXPECT_EQ(history.back, c.expected.back) << "done comes with its return, not before";
        EXPECT_EQ(history.pulled, c.expected.pulled);
        EXPECT_EQ(headset->plugged(), c.plugged);
        // The callback refers to this pass's mutex, condition and counter, so it is taken off
        // while they still exist.
        headset->watch(nullptr);
        TearDown();
        cmd = data = nullptr;
    }
}

TEST_F(HeadsetProtocol, StaysWithoutARestartByDefault) {
    Script s;
    s.image_size = 63;
    start(s);
    request_update();
    read_one(cmd);
    send_data(1);
    EXPECT_EQ(read_one(cmd), report({0x55, 0x01, 0x01, 0x00}));
    // Time for a restart to show itself after the result: the headset must still be plugged in 400
    // ms later.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(headset->plugged());
}

}  // namespace
