// One /dev/hidrawN node of the simulated headset: the device file that
// hidapi opens, backed by a pty, with every ioctl, read and write served by
// an umockdev ioctl handler.
//
// poll() is not emulated, so hidapi's time-outs poll the pty itself: the pty
// holds exactly one byte while a read would find something, and none
// otherwise. Report bytes never travel through the pty.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "scheduler.h"

namespace headset_sim {

class HidrawNode {
public:
    // `on_write` runs with `mutex` held, on umockdev's worker thread.
    using WriteHook = std::function<WriteOutcome(const uint8_t* data, std::size_t size)>;

    HidrawNode(UMockdevTestbed* bed, std::string devnode, std::vector<uint8_t> descriptor, bool descriptor_readable,
               std::mutex& mutex, Scheduler& scheduler, WriteHook on_write);
    ~HidrawNode();
    HidrawNode(const HidrawNode&) = delete;
    HidrawNode& operator=(const HidrawNode&) = delete;

    const std::string& devnode() const { return devnode_; }
    // The pty's device number, which sysfs must give as the node's "dev".
    unsigned major() const { return major_; }
    unsigned minor() const { return minor_; }

    // Creates the /dev node in the test bed and starts serving it. Call
    // after sysfs knows the device.
    void attach();
    // Locked, only root may open the node; unlocked, its owner may too.
    void lock(bool locked);

    // The rest is called with the shared mutex held.
    void queue_locked(std::vector<uint8_t> report);
    // The next `count` reads find nothing at once, then `report` is queued.
    void queue_after_empty_reads_locked(int count, std::vector<uint8_t> report);
    // Every read finds nothing at once until stop_empty_reads_locked().
    void endless_empty_reads_locked();
    void stop_empty_reads_locked();
    // Unplugged: the pty hangs up, reads fail with EIO and writes with ENODEV.
    void unplug_locked();

private:
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    void serve_ioctl(UMockdevIoctlClient* client);
    void serve_read(UMockdevIoctlClient* client);
    void serve_write(UMockdevIoctlClient* client);
    bool read_would_find_something_locked() const;
    void update_pty_locked();

    UMockdevTestbed* bed_;
    std::string devnode_;
    std::vector<uint8_t> descriptor_;
    bool descriptor_readable_;
    std::mutex& mutex_;
    Scheduler& scheduler_;
    WriteHook on_write_;

    UMockdevIoctlBase* handler_ = nullptr;
    int pty_master_ = -1;
    int pty_slave_ = -1;
    unsigned major_ = 0, minor_ = 0;
    bool pty_has_byte_ = false;
    bool gone_ = false;

    std::deque<std::vector<uint8_t>> queue_;
    int empty_reads_ = 0;
    bool endless_empty_ = false;
    std::optional<std::vector<uint8_t>> deferred_;
};

}  // namespace headset_sim
