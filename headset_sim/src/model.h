// The headset model: what the headset answers, records and does over time,
// whatever carries its reports. A transport (umockdev's fake hidraw nodes,
// or a USB gadget on a real kernel) moves reports in and out and plugs and
// unplugs the device; the model decides everything else.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "headset_sim/headset.h"
#include "scheduler.h"

namespace headset_sim {

// What happens to a report the host wrote: the result the host sees, and
// when its write may return (pacing).
struct WriteOutcome {
    long result = 0;
    int error = 0;
    Scheduler::Clock::time_point complete_at{};
    // Called without the lock, with the time at which a write held back to
    // complete_at was let return.
    std::function<void(Scheduler::Clock::time_point)> returned;
};

// The seam: what the model asks of the transport that carries it. Methods
// ending in _locked are called with the model's mutex held and must not
// block; the others without it.
class Transport {
public:
    virtual ~Transport() = default;

    // A report for the host to read on interface `iface`.
    virtual void send_locked(std::size_t iface, Report report) = 0;
    // The answer to a request; a transport that sees the host's reads lets
    // `empty_reads` of them find nothing first.
    virtual void answer_locked(std::size_t iface, int empty_reads, Report report) = 0;
    // No answer comes; a transport that sees the host's reads has each of
    // them find nothing at once until the host writes again.
    virtual void no_answer_locked(std::size_t iface) = 0;
    // The host wrote a report (whatever it was).
    virtual void host_wrote_locked() = 0;

    // Plugs the device in as `identity` says: on a new port, or on the
    // port of the latest plug (a restart).
    virtual void plug(const Identity& identity, bool same_port) = 0;
    // Pulls it out; nothing when it is out already. False then.
    virtual bool unplug() = 0;
    // Takes it away for a restart, which plugs it in again on the same port.
    virtual bool unplug_for_restart() { return unplug(); }
    virtual bool plugged() const = 0;
    virtual std::string port() const = 0;
    virtual std::vector<std::string> nodes() const = 0;
    // Nodes for root only until released (udev's ACL arriving); transports
    // whose nodes the kernel owns do nothing.
    virtual void unlock() {}
};

class Model {
public:
    Model(Config config, Scheduler& scheduler);
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Set once, before the first plug.
    void attach(Transport& transport) { transport_ = &transport; }
    std::mutex& mutex() { return mutex_; }
    Scheduler& scheduler() { return scheduler_; }

    // The seam's way in: a report the host wrote on interface `iface`.
    WriteOutcome receive_locked(std::size_t iface, const uint8_t* data, std::size_t size);

    void plug();         // a new plug-in on a new port
    void user_unplug();  // a pull that is nobody's restart: a restart under way stays away
    void close();        // the headset goes: no restart comes back, it is unplugged

    // Under the model's mutex: the headset's identity and behaviour now.
    const Config& config_locked() const { return config_; }
    Config& config_locked() { return config_; }

    Script script() const;
    void script(const Script& s);
    std::vector<Report> received(std::size_t iface) const;
    std::vector<uint8_t> image() const;
    std::vector<Report> update_requests() const;
    std::vector<Headset::Taken> data_report_times() const;
    void clear_received();
    History history() const;
    void watch(std::function<void()> on_change);

private:
    void changed_locked();
    void pull(bool ends_upgrade);
    void on_update_request_locked(std::size_t iface, const Report& request);
    void on_data_report_locked(const Report& report);
    std::function<void(Scheduler::Clock::time_point)> returned_at(std::size_t index);
    void restart(int plug_number, int pulled);

    Config config_;
    Scheduler& scheduler_;
    Transport* transport_ = nullptr;
    mutable std::mutex mutex_;
    std::atomic<int> plugs_{0};         // plug-ins so far: late work of an earlier one is dropped
    std::atomic<bool> closing_{false};  // the headset is being destroyed: no restart comes back
    std::atomic<int> pulls_{0};         // user_unplug() calls so far: a restart under way is dropped
    std::mutex pull_mutex_;             // a pull against a restart's return, which looks at pulls_ first

    std::vector<std::vector<Report>> received_;
    std::vector<uint8_t> image_;
    std::vector<Headset::Taken> data_report_times_;  // one per data report of image_
    int times_cleared_ = 0;                          // a late note of a cleared record is dropped
    std::vector<Report> update_requests_;
    bool pulling_ = false;  // Script::unplug_after_reports was met: a pull is under way
    int writes_ = 0;
    int data_reports_ = 0;
    int data_writes_ = 0;  // data report write attempts since the latest update request
    std::size_t event_iface_ = 0;
    Scheduler::Clock::time_point last_paced_{};
    History history_;
    std::function<void()> on_change_;
};

}  // namespace headset_sim
