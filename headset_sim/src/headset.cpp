#include "headset_sim/headset.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "descriptor.h"
#include "hidraw_node.h"
#include "scheduler.h"
#include "testbed_impl.h"

namespace headset_sim {
namespace {

constexpr std::size_t kReportSize = 64;
constexpr uint8_t kReportIdCmd = 0x55;
constexpr uint8_t kReportIdData = 0x41;
constexpr uint8_t kMsgEnterUpdate = 0x55;
// A restarting headset is away this long before it comes back.
constexpr std::chrono::milliseconds kRestartAway{200};

Report command(uint8_t code, uint8_t parameter, uint8_t byte3 = 0) {
    Report r(kReportSize, 0);
    r[0] = kReportIdCmd;
    r[1] = code;
    r[2] = parameter;
    r[3] = byte3;
    return r;
}

std::string hex4(unsigned value, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

struct Headset::Impl {
    TestBed::Impl& bed;
    Config config;
    mutable std::mutex mutex;
    // Plugging and unplugging, also late nodes added by the scheduler, one
    // at a time; taken before `mutex`.
    std::mutex plug_mutex;
    std::atomic<int> plugs{0};         // plug-ins so far: late work of an earlier one is dropped
    std::atomic<bool> closing{false};  // the headset is being destroyed: no restart comes back
    std::atomic<int> pulls{0};         // unplug() calls so far: a restart under way is dropped

    bool plugged = false;
    std::vector<std::string> syspaths;                 // parents before children
    std::vector<std::unique_ptr<HidrawNode>> nodes;    // one per interface while plugged
    std::vector<std::unique_ptr<HidrawNode>> retired;  // unplugged, kept for open handles

    std::vector<std::vector<Report>> received;
    std::vector<uint8_t> image;
    std::vector<Headset::Taken> data_report_times;  // one per data report of image
    int times_cleared = 0;                          // a late note of a cleared record is dropped
    std::vector<Report> update_requests;
    int writes = 0;
    int data_reports = 0;
    int data_writes = 0;  // data report write attempts since the latest update request
    std::size_t event_iface = 0;
    Scheduler::Clock::time_point last_paced{};

    std::string usb_port;             // of the latest plug-in; guarded by mutex
    History history;                  // guarded by mutex
    std::function<void()> on_change;  // guarded by mutex

    Scheduler scheduler;  // last: it runs its leftovers while the rest still exists

    Impl(TestBed::Impl& b, Config c) : bed(b), config(std::move(c)) {
        received.resize(config.interfaces.size());
        for (std::size_t i = 0; i < config.interfaces.size(); ++i)
            if (config.interfaces[i].report_id == kReportIdCmd) event_iface = i;
    }

    std::string add_device(const char* subsystem, const std::string& name, const std::string& parent,
                           std::vector<std::string> attributes, std::vector<std::string> properties) {
        auto to_argv = [](std::vector<std::string>& v) {
            std::vector<gchar*> argv;
            for (auto& s : v) argv.push_back(s.data());
            argv.push_back(nullptr);
            return argv;
        };
        auto attrs = to_argv(attributes);
        auto props = to_argv(properties);
        gchar* path = umockdev_testbed_add_devicev(
            bed.bed, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(), attrs.data(), props.data());
        if (!path) throw std::runtime_error("headset_sim: cannot add " + name);
        std::string syspath = path;
        g_free(path);
        syspaths.push_back(syspath);
        return syspath;
    }

    // A new plug-in comes on a new port; a restart on the port it had,
    // unless `wanted` (asked with the plugging held off) says no more.
    bool plug(const std::string& same_port = {}, const std::function<bool()>& wanted = {}) {
        std::lock_guard plug_lock(plug_mutex);
        if (wanted && !wanted()) return false;
        const Identity& id = config.identity;
        const std::string port = same_port.empty() ? "1-" + std::to_string(bed.next_usb_port++) : same_port;
        {
            std::lock_guard lock(mutex);
            usb_port = port;
        }
        std::vector<std::string> usb_attributes = {"idVendor",     hex4(id.vendor_id, false),
                                                   "idProduct",    hex4(id.product_id, false),
                                                   "bcdDevice",    hex4(id.version, false),
                                                   "manufacturer", id.manufacturer,
                                                   "serial",       id.serial,
                                                   "busnum",       "1",
                                                   "devnum",       std::to_string(bed.next_usb_port.load())};
        // A device without a product string has no "product" attribute.
        if (!id.product.empty()) usb_attributes.insert(usb_attributes.end(), {"product", id.product});
        const std::string usb =
            add_device("usb", "usb1/" + port, "", usb_attributes,
                       {"DEVTYPE", "usb_device", "PRODUCT",
                        hex4(id.vendor_id, false) + "/" + hex4(id.product_id, false) + "/" + hex4(id.version, false)});

        std::vector<PendingHidraw> pending;
        for (std::size_t i = 0; i < config.interfaces.size(); ++i) {
            const Interface& iface = config.interfaces[i];
            const std::string intf = add_device("usb", port + ":1." + std::to_string(i), usb,
                                                {"bInterfaceNumber", "0" + std::to_string(i), "bInterfaceClass", "03"},
                                                {"DEVTYPE", "usb_interface", "INTERFACE", "3/0/0"});
            const std::string hid_name =
                "0003:" + hex4(id.vendor_id, true) + ":" + hex4(id.product_id, true) + "." + hex4(bed.next_hid++, true);
            const std::string hid = add_device(
                "hid", hid_name, intf, {},
                {"HID_ID", "0003:0000" + hex4(id.vendor_id, true) + ":0000" + hex4(id.product_id, true), "HID_NAME",
                 id.manufacturer + " " + id.product, "HID_PHYS",
                 "usb-0000:00:14.0-" + port.substr(2) + "/input" + std::to_string(i), "HID_UNIQ", id.serial});
            const std::vector<uint8_t> descriptor = report_descriptor(iface);
            umockdev_testbed_set_attribute_binary(bed.bed, hid.c_str(), "report_descriptor",
                                                  const_cast<uint8_t*>(descriptor.data()),
                                                  static_cast<gint>(descriptor.size()));
            pending.push_back({i, hid, descriptor});
        }
        // Adding a device to the test bed sends its "add" uevent.
        const int plug_number = ++plugs;
        {
            std::lock_guard lock(mutex);
            plugged = true;
        }
        if (config.hidraw_after.count() <= 0) {
            add_hidraws_locked(pending);
            return true;
        }
        scheduler.after(config.hidraw_after, [this, pending, plug_number] {
            std::lock_guard plug_lock(plug_mutex);
            if (plugs == plug_number && plugged_now()) add_hidraws_locked(pending);
        });
        return true;
    }

    struct PendingHidraw {
        std::size_t iface;
        std::string hid;
        std::vector<uint8_t> descriptor;
    };

    bool plugged_now() {
        std::lock_guard lock(mutex);
        return plugged;
    }

    // Called with plug_mutex held.
    void add_hidraws_locked(const std::vector<PendingHidraw>& pending) {
        for (const PendingHidraw& p : pending) {
            const std::size_t i = p.iface;
            const int number = bed.next_hidraw++;
            const std::string devnode = "/dev/hidraw" + std::to_string(number);
            auto node = std::make_unique<HidrawNode>(
                bed.bed, devnode, p.descriptor, config.interfaces[i].descriptor != Descriptor::Unreadable, mutex,
                scheduler, [this, i](const uint8_t* data, std::size_t size) { return on_write_locked(i, data, size); });
            const std::string dev = std::to_string(node->major()) + ":" + std::to_string(node->minor());
            const std::string hidraw = add_device(
                "hidraw", "hidraw/hidraw" + std::to_string(number), p.hid, {"dev", dev},
                {"DEVNAME", devnode, "MAJOR", std::to_string(node->major()), "MINOR", std::to_string(node->minor())});
            umockdev_testbed_set_attribute_link(bed.bed, hidraw.c_str(), "device", "../..");
            {
                std::lock_guard lock(mutex);
                node->lock(config.access.locked);
            }
            node->attach();
            std::lock_guard lock(mutex);
            nodes.push_back(std::move(node));
        }
        unlock_later();
    }

    // Unlocks the nodes once `unlock_after` has passed, as udev's ACL
    // arrives: with no event.
    void unlock_later() {
        Access access;
        {
            std::lock_guard lock(mutex);
            access = config.access;
        }
        if (!access.locked || access.unlock_after.count() < 0) return;
        const int plug_number = plugs;
        scheduler.after(access.unlock_after, [this, plug_number] {
            std::lock_guard lock(mutex);
            if (plugs != plug_number || !plugged) return;
            for (auto& node : nodes) node->lock(false);
        });
    }

    // Runs with `mutex` held.
    void changed_locked() {
        if (on_change) on_change();
    }

    // An unplug that is not a restart's, with what comes of it.
    void pull(bool ends_upgrade) {
        unplug();
        std::lock_guard lock(mutex);
        ++history.pulled;
        if (ends_upgrade) ++history.done;
        changed_locked();
    }

    void unplug() {
        std::lock_guard plug_lock(plug_mutex);
        std::vector<std::string> paths;
        {
            std::lock_guard lock(mutex);
            if (!plugged) return;
            plugged = false;
            for (auto& node : nodes) node->unplug_locked();
            paths.swap(syspaths);
        }
        const std::string root = [&] {
            gchar* r = umockdev_testbed_get_root_dir(bed.bed);
            std::string s = r;
            g_free(r);
            return s;
        }();
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            bed.uevent(*it, "remove");
            umockdev_testbed_remove_device(bed.bed, it->c_str());
        }
        // The node's device number may come back with a later pty.
        for (auto& node : nodes) {
            const std::string number = std::to_string(node->major()) + ":" + std::to_string(node->minor());
            unlink((root + "/sys/dev/char/" + number).c_str());
            unlink((root + "/dev/.node/" + node->devnode().substr(5)).c_str());
        }
        std::lock_guard lock(mutex);
        for (auto& node : nodes) retired.push_back(std::move(node));
        nodes.clear();
    }

    WriteOutcome on_write_locked(std::size_t iface, const uint8_t* data, std::size_t size) {
        ++writes;
        const Script& s = config.script;
        const auto arrived = Scheduler::Clock::now();
        auto due = arrived;
        if (s.paced) {
            due = std::max(due, last_paced + std::chrono::milliseconds(1));
            last_paced = due;
        }
        const bool is_data = size > 0 && data[0] == kReportIdData;
        if (is_data) ++data_writes;
        if (s.failing_writes.count(writes) || (is_data && s.failing_data_writes.count(data_writes)))
            return {-1, EIO, due, {}};

        Report report(data, data + std::min(size, kReportSize));
        report.resize(kReportSize, 0);
        received[iface].push_back(report);
        for (auto& node : nodes) node->stop_empty_reads_locked();

        if (report[0] == kReportIdCmd && report[1] == kMsgEnterUpdate) {
            on_update_request_locked(iface, report);
        } else if (report[0] == kReportIdData) {
            data_report_times.push_back({arrived, due});
            on_data_report_locked(report);
            return {static_cast<long>(size), 0, due, returned_at(data_report_times.size() - 1)};
        }
        return {static_cast<long>(size), 0, due, {}};
    }

    // Notes when the write of data report `index` has really returned (a
    // loaded machine runs the scheduler late); a record cleared since (a new
    // update request) is not touched.
    std::function<void(Scheduler::Clock::time_point)> returned_at(std::size_t index) {
        return [this, index, cleared = times_cleared](Scheduler::Clock::time_point now) {
            std::lock_guard lock(mutex);
            if (times_cleared == cleared && index < data_report_times.size()) data_report_times[index].returned = now;
        };
    }

    void on_update_request_locked(std::size_t iface, const Report& request) {
        const Script& s = config.script;
        update_requests.push_back(request);
        if (s.answer != Answer::Accept) {
            ++history.done;
            changed_locked();
        }
        event_iface = iface;
        image.clear();
        data_report_times.clear();
        ++times_cleared;
        data_reports = 0;
        data_writes = 0;
        HidrawNode& node = *nodes[iface];
        switch (s.answer) {
            case Answer::Accept:
            case Answer::Refuse:
                node.queue_after_empty_reads_locked(std::max(0, s.answer_on_read - 1),
                                                    command(0x02, s.answer == Answer::Accept ? 0x01 : 0x00));
                break;
            case Answer::Never:
                node.endless_empty_reads_locked();
                break;
        }
    }

    void on_data_report_locked(const Report& report) {
        const Script& s = config.script;
        ++data_reports;
        image.insert(image.end(), report.begin() + 1, report.end());
        ++history.data_reports;
        if (s.image_size > 0)
            history.percent = std::max(history.percent,
                                       static_cast<int>(std::min<std::size_t>(100, image.size() * 100 / s.image_size)));
        HidrawNode* events = nodes[event_iface].get();
        for (const Pause& pause : s.pauses) {
            if (pause.after_reports != data_reports) continue;
            events->queue_locked(command(0x60, 0xFF));
            if (pause.resume_after.count() >= 0) {
                scheduler.after(pause.resume_after, [this, events] {
                    std::lock_guard lock(mutex);
                    events->queue_locked(command(0x60, 0x00));
                });
            }
        }
        // Pulled out from the scheduler's thread: unplugging takes the lock
        // this handler runs under.
        if (s.unplug_after_reports > 0 && data_reports == s.unplug_after_reports)
            scheduler.after(std::chrono::microseconds(0), [this] { pull(true); });
        int result_at = s.result_after_reports;
        if (result_at == 0 && s.image_size > 0) result_at = static_cast<int>((s.image_size + 62) / 63);
        if (result_at > 0 && data_reports == result_at) {
            if (s.result != Result::None)
                events->queue_locked(command(0x01, s.result == Result::Success ? 0x01 : 0x00, s.result_byte3));
            if (s.result == Result::Success && config.restart.enabled) {
                scheduler.after(config.restart.delay, [this, plug_number = plugs.load(), pulled = pulls.load()] {
                    restart(plug_number, pulled);
                });
            } else {
                ++history.done;
            }
        }
        changed_locked();
    }

    // Leaves, and unless it never comes back, returns on the same port with
    // the new version. Runs on the scheduler's thread.
    // A pull meanwhile (`pulls` moved on from `pulled`) ends it.
    void restart(int plug_number, int pulled) {
        auto dropped = [this, plug_number, pulled] { return closing || plugs != plug_number || pulls != pulled; };
        if (dropped() || !plugged_now()) return;
        std::string port;
        {
            std::lock_guard lock(mutex);
            port = usb_port;
        }
        unplug();
        if (config.restart.never_back) {
            std::lock_guard lock(mutex);
            ++history.done;
            changed_locked();
            return;
        }
        scheduler.after(kRestartAway, [this, port, dropped] {
            if (dropped() || plugged_now()) return;
            {
                std::lock_guard lock(mutex);
                Identity& id = config.identity;
                id.version = config.restart.version.value_or(static_cast<uint16_t>(id.version + 1));
            }
            if (!plug(port, [&] { return !dropped(); })) return;
            std::lock_guard lock(mutex);
            ++history.back;
            ++history.done;
            changed_locked();
        });
    }
};

Headset::Headset(TestBed& bed, Config config) : impl_(std::make_unique<Impl>(bed.impl(), std::move(config))) {
    impl_->plug();
}

Headset::~Headset() {
    impl_->closing = true;
    impl_->unplug();
}

void Headset::unplug() {
    {
        // Held against a restart's return, which looks at `pulls` first.
        std::lock_guard plug_lock(impl_->plug_mutex);
        ++impl_->pulls;
    }
    impl_->pull(false);
}

void Headset::replug() {
    if (plugged()) return;
    impl_->plug();
}

bool Headset::plugged() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->plugged;
}

void Headset::unlock() {
    std::lock_guard lock(impl_->mutex);
    impl_->config.access.locked = false;
    for (auto& node : impl_->nodes) node->lock(false);
}

void Headset::script(const Script& s) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.script = s;
}

Script Headset::script() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->config.script;
}

void Headset::send(std::size_t iface, Report report) {
    report.resize(kReportSize, 0);
    std::lock_guard lock(impl_->mutex);
    if (impl_->plugged && iface < impl_->nodes.size()) impl_->nodes[iface]->queue_locked(std::move(report));
}

std::vector<Report> Headset::received(std::size_t iface) const {
    std::lock_guard lock(impl_->mutex);
    return iface < impl_->received.size() ? impl_->received[iface] : std::vector<Report>{};
}

std::vector<uint8_t> Headset::image() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->image;
}

std::vector<Headset::Taken> Headset::data_report_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->data_report_times;
}

std::vector<Report> Headset::update_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->update_requests;
}

void Headset::clear_received() {
    std::lock_guard lock(impl_->mutex);
    for (auto& r : impl_->received) r.clear();
    impl_->image.clear();
    impl_->data_report_times.clear();
    ++impl_->times_cleared;
    impl_->update_requests.clear();
}

std::string Headset::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->usb_port;
}

std::vector<std::string> Headset::nodes() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> result;
    for (const auto& node : impl_->nodes) result.push_back(node->devnode());
    return result;
}

const Config& Headset::config() const { return impl_->config; }

History Headset::history() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->history;
}

void Headset::watch(std::function<void()> on_change) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_change = std::move(on_change);
}

}  // namespace headset_sim
