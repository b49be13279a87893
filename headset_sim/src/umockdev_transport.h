// The headset on umockdev: its sysfs devices and uevents in the test bed,
// and a hidraw node per interface whose reads and writes are the model's.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hidraw_node.h"
#include "model.h"
#include "testbed_impl.h"

namespace headset_sim {

class UmockdevTransport : public Transport {
public:
    UmockdevTransport(TestBed::Impl& bed, Model& model);

    void send_locked(std::size_t iface, Report report) override;
    void answer_locked(std::size_t iface, int empty_reads, Report report) override;
    void no_answer_locked(std::size_t iface) override;
    void host_wrote_locked() override;

    void plug(const Identity& identity, bool same_port) override;
    bool unplug() override;
    bool plugged() const override;
    std::string port() const override;
    std::vector<std::string> nodes() const override;
    void unlock() override;

private:
    struct PendingHidraw {
        std::size_t iface;
        std::string hid;
        std::vector<uint8_t> descriptor;
    };

    std::string add_device(const char* subsystem, const std::string& name, const std::string& parent,
                           std::vector<std::string> attributes, std::vector<std::string> properties);
    void add_hidraws_locked(const std::vector<PendingHidraw>& pending);
    void unlock_later();

    TestBed::Impl& bed_;
    Model& model_;
    std::mutex& mutex_;  // the model's
    // Plugging and unplugging, also late nodes added by the scheduler, one
    // at a time; taken before `mutex_`.
    std::mutex plug_mutex_;
    std::atomic<int> plugs_{0};  // plug-ins so far: late work of an earlier one is dropped

    // Guarded by mutex_:
    bool plugged_ = false;
    std::string usb_port_;                              // of the latest plug-in
    std::vector<std::string> syspaths_;                 // parents before children
    std::vector<std::unique_ptr<HidrawNode>> nodes_;    // one per interface while plugged
    std::vector<std::unique_ptr<HidrawNode>> retired_;  // unplugged, kept for open handles
};

}  // namespace headset_sim
