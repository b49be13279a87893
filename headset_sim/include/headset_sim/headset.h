// The simulated headset: a USB HID headset played beneath the real libudev
// and the real hidapi hidraw backend through umockdev's test bed.
//
// The process must run under umockdev's preload (LD_PRELOAD=libumockdev-preload.so.0);
// TestBed::ensure_preloaded() re-executes the program under it when needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace headset_sim {

using Report = std::vector<uint8_t>;

// USB identity, as sysfs shows it to libudev and hidapi.
struct Identity {
    uint16_t vendor_id = 0x1a2b;
    uint16_t product_id = 0x3c4d;
    uint16_t version = 0x0100;  // bcdDevice
    std::string manufacturer = "Murtela";
    std::string product = "Model 7";  // empty: the device has none
    std::string serial = "MT7-000042";
};

// How an interface's report descriptor looks.
enum class Descriptor {
    WithReportId,     // vendor page, Report ID item, 63-byte input and output reports
    WithoutReportId,  // the same reports without any Report ID item
    ByteInData,       // a 0x85 inside another item's data before the real Report ID item;
                      // the byte after that first 0x85 is `stray_id`
    EndsIn0x85,       // the descriptor's last byte is 0x85
    Unreadable,       // HIDIOCGRDESC fails with EIO (the size query works)
};

struct Interface {
    uint8_t report_id = 0x55;
    Descriptor descriptor = Descriptor::WithReportId;
    uint8_t stray_id = 0x33;  // only for ByteInData
};

// The enter-update-mode answer.
enum class Answer { Accept, Refuse, Never };
// The result event after the transfer.
enum class Result { Success, Failure, None };

// A flow-control pause: 55 60 FF 00 once `after_reports` data reports have
// arrived, then 55 60 00 00 after `resume_after` (never when negative).
struct Pause {
    int after_reports = 0;
    std::chrono::milliseconds resume_after{10};
};

// What the headset does; change it between steps of a test with
// Headset::script(). Every field has the well-behaved default.
struct Script {
    Answer answer = Answer::Accept;
    // The answer comes with the host's Nth read after the request; the
    // reads before it find nothing at once (no clock involved). With
    // Answer::Never every read finds nothing at once until the next write.
    int answer_on_read = 1;
    std::vector<Pause> pauses;
    Result result = Result::Success;
    // The result event follows this data report (1-based). 0: the report
    // that completes `image_size` bytes; with image_size 0 too, never.
    int result_after_reports = 0;
    std::size_t image_size = 0;
    uint8_t result_byte3 = 0x00;
    // 1-based numbers of the writes (any interface, counted from plug-in)
    // that fail with EIO; a failed write is not recorded.
    std::set<int> failing_writes;
    // 1-based numbers of the data report writes, counted from the latest
    // update request and every attempt counted (a retry of a failed report
    // too), that fail with EIO.
    std::set<int> failing_data_writes;
    // The headset is pulled out right after this data report (1-based, from
    // the latest update request); 0: never.
    int unplug_after_reports = 0;
    // One report per millisecond, like a full-speed device.
    bool paced = false;
};

// The nodes' access rights, the part udev's ACL plays for the user at the
// seat. A locked node opens for root only (mode 0000: EACCES for any other
// user, the simulator's own included) until `unlock_after` has passed
// since it appeared; then it opens for its owner, with no event (rights
// applied late). A negative `unlock_after` never unlocks by itself.
struct Access {
    bool locked = false;
    std::chrono::milliseconds unlock_after{-1};
};

// What the headset does after it has reported a successful upgrade: it
// restarts into the new firmware. It goes away `delay` after the result and
// comes back on the same port with the same serial and `version` (nullopt:
// the old one plus one). `never_back`: it goes away and stays away.
// `elsewhere`: it comes back on another port (a hub that enumerates it
// anew, another socket of the bench), still with its serial. Off by
// default here, so that a test sees one plug-in unless it asks for more;
// the simulator program turns it on.
struct Restart {
    bool enabled = false;
    std::chrono::milliseconds delay{300};
    std::optional<uint16_t> version;
    bool never_back = false;
    bool elsewhere = false;
};

struct Config {
    Identity identity;
    std::vector<Interface> interfaces = {{0x55}, {0x41}};
    Script script;
    // The hidraw devices and their nodes appear this long after the USB
    // device, with their own "add" uevents (a loaded machine's late nodes).
    std::chrono::milliseconds hidraw_after{0};
    Access access;
    Restart restart;
};

// What the headset has gone through since it was made, for a caller that
// waits for it (the simulator's script). Every count only grows.
struct History {
    int data_reports = 0;  // data reports received
    int percent = 0;       // the most of Script::image_size one download brought, in percent
    // Upgrades that ended as the headset sees them: a success when it is back
    // from its restart (gone, with never_back; at the result, without a
    // restart); a failure result when it is sent; a refusal when it is
    // given; an unanswered request when it arrives; without a result, at
    // the image's last report; an unplug after N reports, when it happens.
    int done = 0;
    int back = 0;    // returns from a restart
    int pulled = 0;  // unplugs other than a restart's: unplug(), Script::unplug_after_reports
};

class TestBed;
class GadgetBed;
class UsbipBed;

// One headset in a test bed. Plugged in on construction.
class Headset {
public:
    Headset(TestBed& bed, Config config = {});
    // The same headset as a USB gadget on a real kernel: scripted write
    // failures, locked nodes and late nodes are umockdev's alone.
    Headset(GadgetBed& bed, Config config = {});
    // The same over USB/IP, on a port of the kernel's virtual host
    // controller: no limit of the HID function's device numbers.
    Headset(UsbipBed& bed, Config config = {});
    ~Headset();
    Headset(const Headset&) = delete;
    Headset& operator=(const Headset&) = delete;

    // "remove" uevents; open handles fail (pty hang-up, writes ENODEV). A
    // restart under way is dropped: the headset stays away.
    void unplug();
    void replug();  // plugged again, with new nodes and "add" uevents
    bool plugged() const;

    void script(const Script& s);  // replaces the behaviour
    // Unlocks the present nodes now, and those of later plug-ins.
    void unlock();
    Script script() const;

    // Queues a report for the host to read on interface `iface` (index in
    // Config::interfaces).
    void send(std::size_t iface, Report report);

    // Every report received on an interface, in order (64 bytes each).
    std::vector<Report> received(std::size_t iface) const;
    // The firmware image of the latest update request: bytes 1..63 of every
    // data report (0x41) since, in order (the last report's padding included).
    std::vector<uint8_t> image() const;
    // The enter-update-mode requests received (55 55 index ...).
    std::vector<Report> update_requests() const;
    // When each data report of image() came in and when its write was let
    // return (Script::paced holds that back to one a millisecond): the pace
    // the host met.
    struct Taken {
        std::chrono::steady_clock::time_point arrived, returned;
    };
    std::vector<Taken> data_report_times() const;
    void clear_received();

    // The USB device's kernel name of the latest plug-in ("1-3"): a re-plug
    // comes on another port.
    std::string port() const;
    // /dev/hidrawN node of each interface while plugged.
    std::vector<std::string> nodes() const;
    const Config& config() const;

    History history() const;
    // Called after each change of history(), on whichever thread made it and
    // with the headset's lock held: it may only take note (wake a waiter),
    // never call the headset.
    void watch(std::function<void()> on_change);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The umockdev test bed: a fake /sys and /dev for this process and for
// children started with its environment (LD_PRELOAD, UMOCKDEV_DIR).
class TestBed {
public:
    TestBed();
    ~TestBed();
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    // Re-executes the program under umockdev's preload unless it already
    // runs under it. Call first thing in main().
    static void ensure_preloaded(int argc, char** argv);

    // Adds a USB device that is not the headset (any other device; its
    // arrival and removal send uevents like the headset's).
    std::string add_other_usb_device(const std::string& name);
    void remove_device(const std::string& syspath);

    std::string root() const;  // the test bed's folder (UMOCKDEV_DIR)

    // The descriptor numbers of the uevent listeners (udev monitors) of the
    // processes beside the test bed: of every listener open now, and of
    // closed ones whose names stayed. umockdev binds each listener's socket
    // to a name made of its descriptor number alone, in the test bed's
    // folder that all these processes share: a process whose listener gets
    // a number that another process's listener has takes the name over, and
    // that other listener never gets a notice again. A program started
    // beside a listening one therefore holds these numbers
    // (hold_descriptors).
    std::vector<int> listener_descriptors() const;

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// The USB device controllers of a real kernel (dummy_hcd's, or a board's),
// each of which can be one headset through configfs and the HID function:
// the kernel's own USB core, usbhid, hidraw and udev see it as they see a
// real device. Needs root, configfs at /sys/kernel/config and the modules
// libcomposite and usb_f_hid; gadgets left by an earlier run are removed.
class GadgetBed {
public:
    GadgetBed();
    ~GadgetBed();
    GadgetBed(const GadgetBed&) = delete;
    GadgetBed& operator=(const GadgetBed&) = delete;

    std::size_t controllers() const;  // how many headsets it can hold at once

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// The ports of a real kernel's USB/IP virtual host controllers (vhci_hcd:
// 8 controllers of 15 full-speed ports by default), each of which can be
// one headset whose USB device this process plays over a socket: the
// kernel's USB core, usbhid, hidraw and udev see a real device. Needs root
// and the module vhci-hcd.
class UsbipBed {
public:
    UsbipBed();
    ~UsbipBed();
    UsbipBed(const UsbipBed&) = delete;
    UsbipBed& operator=(const UsbipBed&) = delete;

    std::size_t ports() const;  // how many headsets it can hold at once

    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

// The same for the test bed whose folder is bed_root (a process beside it
// finds it in UMOCKDEV_DIR).
std::vector<int> listener_descriptors(const std::string& bed_root);

// For a child between fork and exec (async-signal-safe): keeps each of
// `numbers` (above standard error) open as a copy of standard error, so
// that the program it runs opens its own descriptors under other numbers.
// With the numbers of listener_descriptors(), the program's listeners
// leave those of the processes already beside the test bed alone.
void hold_descriptors(const std::vector<int>& numbers);

}  // namespace headset_sim
