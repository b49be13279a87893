/*
 * Serves one simulated hidraw node through umockdev: reads take whole reports from a queue, writes
 * go to the model's hook, and the pty only signals readiness to poll(). Every change to the queue
 * or to the empty-read state ends in update_pty_locked, which keeps the pty's single byte in step.
 * The state is guarded by the mutex shared with the model; client requests take it themselves,
 * while the _locked methods expect it held. The constructor opens the pty, so its device number is
 * known before sysfs is filled in and attach() is called.
 */
#include "hidraw_node.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace headset_sim {

HidrawNode::HidrawNode(UMockdevTestbed* bed, std::string devnode, std::vector<uint8_t> descriptor,
                       bool descriptor_readable, std::mutex& mutex, Scheduler& scheduler, WriteHook on_write)
    : bed_(bed),
      devnode_(std::move(devnode)),
      descriptor_(std::move(descriptor)),
      descriptor_readable_(descriptor_readable),
      mutex_(mutex),
      scheduler_(scheduler),
      on_write_(std::move(on_write)) {
    if (openpty(&pty_master_, &pty_slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("headset_sim: openpty failed: " + std::string(strerror(errno)));
    // Raw mode, because a terminal in line mode would hold the signalling byte back until a
    // newline and could echo it.
    termios raw{};
    tcgetattr(pty_slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty_slave_, TCSANOW, &raw);
    // Non-blocking, so that the draining loop in update_pty_locked ends when the pty is empty
    // instead of waiting for more.
    fcntl(pty_slave_, F_SETFL, fcntl(pty_slave_, F_GETFL) | O_NONBLOCK);
    // A child process that inherited the master would keep the pty alive after unplug_locked
    // closes it, and pollers would see no hang-up.
    fcntl(pty_master_, F_SETFD, FD_CLOEXEC);
    fcntl(pty_slave_, F_SETFD, FD_CLOEXEC);
    // A hidraw node as the kernel makes it: for its owner only.
    fchmod(pty_slave_, 0600);
    struct stat st {};
    fstat(pty_slave_, &st);
    major_ = ::major(st.st_rdev);
    minor_ = ::minor(st.st_rdev);
}

// handler_ is null if attach() never got to make it. The handler's callbacks carry a pointer to
// this node, so it is detached before the node goes; the master is already -1 after an unplug.
HidrawNode::~HidrawNode() {
    if (handler_) {
        umockdev_testbed_detach_ioctl(bed_, devnode_.c_str(), nullptr);
        g_object_unref(handler_);
    }
    if (pty_master_ >= 0) close(pty_master_);
    if (pty_slave_ >= 0) close(pty_slave_);
}

// Changes the pty device itself, which the /dev link leads to, so it works before and after
// attach().
void HidrawNode::lock(bool locked) { fchmod(pty_slave_, locked ? 0000 : 0600); }

void HidrawNode::attach() {
    char pty_name[64] = {};
    ptsname_r(pty_master_, pty_name, sizeof pty_name);
    gchar* bed_root = umockdev_testbed_get_root_dir(bed_);
    const std::string root = bed_root;
    g_free(bed_root);
    const std::string node = root + devnode_;
    // Made before the device is added, which would otherwise make the folder.
    mkdir((root + "/dev").c_str(), 0755);
    // A link left under this name would make symlink fail.
    unlink(node.c_str());
    if (symlink(pty_name, node.c_str()) != 0) throw std::runtime_error("headset_sim: cannot create " + node);

    // Each signal passes this node as its user data, so the node must stay at its address while
    // attached.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    g_signal_connect(handler_, "handle-read", G_CALLBACK(on_read), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(on_write), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_, devnode_.c_str(), handler_, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("headset_sim: attach_ioctl " + devnode_ + ": " + message);
    }
}

// TRUE tells umockdev that the request has been dealt with; each serve function must therefore see
// that the client gets its one reply.
gboolean HidrawNode::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<HidrawNode*>(self)->serve_ioctl(client);
    return TRUE;
}

gboolean HidrawNode::on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<HidrawNode*>(self)->serve_read(client);
    return TRUE;
}

gboolean HidrawNode::on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<HidrawNode*>(self)->serve_write(client);
    return TRUE;
}

void HidrawNode::serve_ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
        const int size = static_cast<int>(descriptor_.size());
        std::memcpy(out->data, &size, sizeof size);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(out);
    } else if (request == HIDIOCGRDESC) {
        if (!descriptor_readable_) {
            umockdev_ioctl_client_complete(client, -1, EIO);
            return;
        }
        // The caller states in `size` how many bytes it wants, and the copy stops at the smaller
        // of that and the real length. Asking for 20 bytes of a 34-byte descriptor yields 20.
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
        auto* d = reinterpret_cast<hidraw_report_descriptor*>(out->data);
        const std::size_t n = std::min<std::size_t>(d->size, descriptor_.size());
        std::memcpy(d->value, descriptor_.data(), n);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(out);
    } else {
        // Any other request gets the usual answer for an ioctl a device does not know.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

// Never waits: with nothing queued the client gets EAGAIN at once, whether or not the pty
// signalled data.
void HidrawNode::serve_read(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return;
    }
    if (queue_.empty()) {
        // With a count of 2, the first empty read leaves 1, the second reaches 0 and queues the
        // held report but still answers EAGAIN, and the third gets the report. The pty keeps its
        // byte throughout.
        if (empty_reads_ > 0 && --empty_reads_ == 0 && deferred_) {
            queue_.push_back(std::move(*deferred_));
            deferred_.reset();
        }
        update_pty_locked();
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    std::vector<uint8_t> report = std::move(queue_.front());
    queue_.pop_front();
    // One read takes one report. If the client's buffer is smaller, the rest of that report is
    // dropped, not kept for the next read.
    const std::size_t n = std::min<std::size_t>(report.size(), static_cast<std::size_t>(arg->data_len));
    umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<gint>(n));
    // Done before the reply, so that a client polling right after its read does not find a stale
    // byte.
    update_pty_locked();
    umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
}

// The hook decides result, error and time of the reply; a time that has already come is answered
// directly.
void HidrawNode::serve_write(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    const WriteOutcome outcome = on_write_(arg->data, static_cast<std::size_t>(arg->data_len));
    if (outcome.complete_at <= Scheduler::Clock::now()) {
        umockdev_ioctl_client_complete(client, outcome.result, outcome.error);
        return;
    }
    // Completed later from the scheduler's thread: umockdev's complete() is
    // safe from any thread (it stores the result and hands the reply to the
    // client's own main context, the test bed's worker thread, as an idle
    // source), and the client, waiting for this reply, sends nothing else
    // meanwhile. The reference keeps the client until then.
    g_object_ref(client);
    // Captures the client and the outcome by value and not the node, so it does not depend on the
    // node still existing. The time is taken before the reply is released, so it is no later than
    // the moment the client goes on; the callback runs after the reply.
    scheduler_.at(outcome.complete_at, [client, outcome] {
        const Scheduler::Clock::time_point returned = Scheduler::Clock::now();
        umockdev_ioctl_client_complete(client, outcome.result, outcome.error);
        g_object_unref(client);
        if (outcome.returned) outcome.returned(returned);
    });
}

// A report for an unplugged node is dropped.
void HidrawNode::queue_locked(std::vector<uint8_t> report) {
    if (gone_) return;
    queue_.push_back(std::move(report));
    update_pty_locked();
}

// Reports already queued are read first, as the count only falls on reads that find the queue
// empty. There is room for one held report: another call replaces both count and report.
void HidrawNode::queue_after_empty_reads_locked(int count, std::vector<uint8_t> report) {
    if (count <= 0) {
        queue_locked(std::move(report));
        return;
    }
    empty_reads_ = count;
    deferred_ = std::move(report);
    update_pty_locked();
}

// Affects only what poll() sees: queued reports are still handed out first, and then each read
// gets EAGAIN.
void HidrawNode::endless_empty_reads_locked() {
    endless_empty_ = true;
    update_pty_locked();
}

void HidrawNode::stop_empty_reads_locked() {
    endless_empty_ = false;
    update_pty_locked();
}

// gone_ is set first, so that requests served from now on fail and update_pty_locked leaves the
// closed master alone. Unread reports are lost. The slave stays open until the destructor.
void HidrawNode::unplug_locked() {
    gone_ = true;
    queue_.clear();
    deferred_.reset();
    // Closing the master hangs the pty up: pollers see POLLHUP at once.
    if (pty_master_ >= 0) {
        // The -1 keeps the destructor from closing the descriptor a second time.
        close(pty_master_);
        pty_master_ = -1;
    }
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    unlink((std::string(root) + devnode_).c_str());
    g_free(root);
}

// Pending empty reads count as something to find, since a client that polls first must be woken to
// read and get its EAGAIN.
bool HidrawNode::read_would_find_something_locked() const {
    return !queue_.empty() || empty_reads_ > 0 || endless_empty_;
}

// Acts only on a change, so the pty never gathers a second byte. If the write fails the flag stays
// false, and the next call tries again.
void HidrawNode::update_pty_locked() {
    if (gone_) return;
    const bool want = read_would_find_something_locked();
    if (want == pty_has_byte_) return;
    if (want) {
        const char byte = 0;
        if (write(pty_master_, &byte, 1) == 1) pty_has_byte_ = true;
    } else {
        char byte;
        while (read(pty_slave_, &byte, 1) == 1) {
        }
        pty_has_byte_ = false;
    }
}

}  // namespace headset_sim
