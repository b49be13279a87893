/*
 * Speaks USB/IP with the kernel over a socket pair, with two threads for as long as the device is
 * attached. The receiver reads commands: it answers control transfers at once, keeps IN transfers
 * until the model has a report, and hands OUT data to the model. The sender writes the queued
 * replies and completes each OUT transfer when it is due. plug() resets the shared state, starts
 * the threads and then attaches; take_away_locked() undoes this. Where both locks are needed,
 * plug_mutex_ is taken before mutex_, which guards the queues.
 */
#include "usbip_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "descriptor.h"
#include "gadget_bed_impl.h"
#include "host_side.h"
#include "usb_device.h"

namespace headset_sim {
namespace {

// The USB/IP messages: a 48-byte header of big-endian 32-bit words, the
// data of an OUT transfer after a submit, of an IN one after its return.
constexpr std::size_t kHeaderSize = 48;
enum : uint32_t { kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4 };
constexpr uint32_t kDirectionIn = 1;
constexpr uint32_t kFullSpeed = 2;  // enum usb_device_speed
// No transfer of this device is longer (a configuration descriptor is ~100 bytes).
constexpr int32_t kLongestTransfer = 4096;
// The kernel frees a detached port a moment after the detach.
constexpr std::chrono::milliseconds kPortFreeLimit{5000};
// How long the host side may take to enumerate the device (software
// emulation on a busy machine is slow).
constexpr std::chrono::milliseconds kHostSideLimit{20000};

uint32_t word(const uint8_t* at) {
    // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit the int it
    // is promoted to.
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           at[3];
}

// Overwrites in place, so `to` must already hold at + 4 bytes.
void put_word(std::vector<uint8_t>& to, std::size_t at, uint32_t value) {
    to[at] = value >> 24;
    to[at + 1] = (value >> 16) & 0xFF;
    to[at + 2] = (value >> 8) & 0xFF;
    to[at + 3] = value & 0xFF;
}

// Fills in only the words at 0, 4, 20 and, for a submit's return, 24; the rest of the header stays
// zero. `data` is what an IN transfer brings back, while `length` is for an OUT transfer, whose
// return tells how much was taken but carries no bytes.
std::vector<uint8_t> reply(uint32_t command, uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data = {},
                           std::size_t length = 0) {
    std::vector<uint8_t> message;
    message.reserve(kHeaderSize + data.size());
    message.resize(kHeaderSize, 0);
    put_word(message, 0, command);
    put_word(message, 4, seqnum);
    // A negative errno travels as two's complement: -32 becomes 0xFFFFFFE0.
    put_word(message, 20, static_cast<uint32_t>(status));
    if (command == kRetSubmit) put_word(message, 24, static_cast<uint32_t>(data.empty() ? length : data.size()));
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

// A stream may deliver a message in pieces, so this goes on until `size` bytes are there. An end
// of the stream midway is a failure; a size of 0 succeeds without reading.
bool read_all(int fd, uint8_t* to, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, to, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::vector<uint8_t>& message) {
    for (std::size_t done = 0; done < message.size();) {
        // MSG_NOSIGNAL makes a closed connection an error return here rather than a SIGPIPE that
        // ends the process.
        const ssize_t n = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

UsbipTransport::UsbipTransport(UsbipBed::Impl& bed, Model& model)
    : KernelTransport(model.mutex()), bed_(bed), model_(model) {}

UsbipTransport::~UsbipTransport() {
    unplug();
    std::lock_guard plug_lock(plug_mutex_);
    // Still held if the headset was away for a restart, when unplug() finds nothing plugged and
    // leaves the port alone. After an ordinary unplug it is kNoPort already, so it is not given
    // back twice.
    if (port_index_ != kNoPort) bed_.give_back(port_index_);
}

void UsbipTransport::plug(const Identity& identity, bool same_port) {
    std::lock_guard plug_lock(plug_mutex_);
    // Copied because take_away_locked(false) below sets returning_ again, and the failure path
    // must still know whether this call was a restart's return.
    const bool returning = returning_;
    const std::vector<std::vector<uint8_t>> descriptors = descriptors_unless_plugged(model_);
    if (descriptors.empty()) return;
    try {
        // A restart keeps port_index_, so only a plug-in without a port takes one here, whatever
        // same_port says.
        if (port_index_ == kNoPort) {
            port_index_ = bed_.take();
        } else if (!same_port) {
            // A return on another port: taken before this one is given back.
            const std::size_t other = bed_.take();
            // Reached only once take() has succeeded; if it throws, the old port stays held and
            // port_index_ stays valid.
            bed_.give_back(port_index_);
            port_index_ = other;
        }
    } catch (const std::exception& e) {
        // A new plug-in that cannot be made is the caller's to tell; a
        // restart's return that the kernel refuses leaves the headset away.
        if (!returning) throw;
        returning_ = false;
        std::fprintf(stderr, "%s\n", e.what());
        return;
    }
    const UsbipBed::Impl::Port& port = bed_.ports[port_index_];
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(std::string("headset_sim: no socket for USB/IP: ") + std::strerror(errno));
    {
        // All of this must be in place before the attach, since the kernel may send commands as
        // soon as it has the socket. Clearing the queues also keeps reports and transfers of an
        // earlier plug-in from reaching the new one.
        std::lock_guard lock(mutex_);
        identity_ = identity;
        descriptors_ = descriptors;
        outgoing_.assign(descriptors.size(), {});
        reads_.assign(descriptors.size(), {});
        writes_.clear();
        messages_.clear();
        running_ = true;
        port_ = port.name;
    }
    fd_ = ends[0];
    // The threads get the descriptor by value: fd_ belongs to plug_mutex_, which this call holds
    // and they never take.
    receiver_ = std::thread(&UsbipTransport::receive_loop, this, fd_);
    sender_ = std::thread(&UsbipTransport::send_loop, this, fd_);
    // "port sockfd devid speed": the kernel takes its own reference to the socket.
    const std::string attach = std::to_string(port.number) + " " + std::to_string(ends[1]) + " " +
                               std::to_string(port.number + 1) + " " + std::to_string(kFullSpeed);
    const auto deadline = std::chrono::steady_clock::now() + kPortFreeLimit;
    bool attached = false;
    int error = 0;
    // Tried every 10 ms for up to 5 s, as the port of a device just detached may still be busy.
    // Errors other than EINVAL and EBUSY end the attempts at once.
    while (!(attached = write_attribute(bed_.attach, attach))) {
        error = errno;
        if ((error != EINVAL && error != EBUSY) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closed whether or not the attach worked. The kernel keeps its own reference, so the receiver
    // sees the stream end when the kernel lets go of it.
    close(ends[1]);
    if (!attached) {
        {
            std::lock_guard lock(mutex_);
            plugged_ = true;  // for take_away, which undoes the rest
        }
        take_away_locked(false);
        const std::string reason = "headset_sim: the kernel refuses USB/IP port " + std::to_string(port.number) +
                                   " for " + identity.serial + ": " + std::strerror(error);
        if (!returning) throw std::runtime_error(reason);
        returning_ = false;
        std::fprintf(stderr, "%s\n", reason.c_str());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        plugged_ = true;
    }
    returning_ = false;
    // Plugged in means the host side has it, as with a device that a
    // person plugs in and sees appear.
    const std::vector<std::string> host = host_nodes(port.name, identity.serial, descriptors.size(), kHostSideLimit);
    if (host.empty())
        std::fprintf(stderr, "headset_sim: the host side did not get the hidraw nodes of %s on port %s within %lld s\n",
                     identity.serial.c_str(), port.name.c_str(), static_cast<long long>(kHostSideLimit.count() / 1000));
    std::lock_guard lock(mutex_);
    // The wait for the nodes ran without mutex_, because the enumeration it waits for is answered
    // by the two threads, which need that lock. The list is empty if the time ran out; the device
    // stays attached all the same.
    nodes_ = host;
}

bool UsbipTransport::unplug() { return take_away(true); }

bool UsbipTransport::unplug_for_restart() { return take_away(false); }

bool UsbipTransport::take_away(bool give_back_port) {
    std::lock_guard plug_lock(plug_mutex_);
    return take_away_locked(give_back_port);
}

// The caller holds plug_mutex_ but not mutex_, and is neither of the two threads, since both are
// joined here. Returns false when nothing is plugged, so a repeated call does no harm.
bool UsbipTransport::take_away_locked(bool give_back_port) {
    {
        std::lock_guard lock(mutex_);
        if (!plugged_) return false;
        plugged_ = false;
        nodes_.clear();
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared before the detach, so that receive_loop does not report the end of the
        // connection as the kernel's doing.
        running_ = false;
        signal_.notify_all();
    }
    // Refused when the kernel has let the device go already (the socket ended).
    write_attribute(bed_.detach, std::to_string(bed_.ports[port_index_].number));
    // Wakes a thread blocked in read or send, which the signal alone cannot do. The descriptor is
    // closed only after both joins; otherwise its number could be reused while a thread still
    // works on it.
    shutdown(fd_, SHUT_RDWR);
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
    close(fd_);
    fd_ = -1;
    // With the port kept, the next plug() counts as a restart's return and may use the same port
    // again.
    returning_ = !give_back_port;
    if (give_back_port) {
        bed_.give_back(port_index_);
        port_index_ = kNoPort;
    }
    return true;
}

void UsbipTransport::receive_loop(int fd) {
    while (receive_command(fd)) {
    }
    std::lock_guard lock(mutex_);
    if (running_)
        std::fprintf(stderr, "headset_sim: the kernel ended the USB/IP connection of %s on port %s\n",
                     identity_.serial.c_str(), port_.c_str());
    // Stops the sender too. plugged_ is left as it is, so a later unplug still joins the threads
    // and gives back the port.
    running_ = false;
    signal_.notify_all();
}

// One command of the kernel's: false when the connection ends (or the
// kernel sends what this device has no part in).
bool UsbipTransport::receive_command(int fd) {
    uint8_t header[kHeaderSize];
    if (!read_all(fd, header, sizeof header)) return false;
    const uint32_t command = word(header), seqnum = word(header + 4), direction = word(header + 12),
                   ep = word(header + 16);
    if (command == kCmdUnlink) {
        // The word at 20 names the transfer to cancel. If it is still held here, it is removed and
        // gets no return of its own, only -ECONNRESET in the unlink's; if its reply is queued or
        // sent already, the status stays 0.
        const uint32_t target = word(header + 20);
        std::lock_guard lock(mutex_);
        int status = 0;  // answered already
        auto drop = [&](std::deque<Urb>& urbs) {
            for (auto it = urbs.begin(); it != urbs.end(); ++it) {
                if (it->seqnum != target) continue;
                urbs.erase(it);
                status = -ECONNRESET;
                return;
            }
        };
        for (auto& reads : reads_) drop(reads);
        drop(writes_);
        queue_locked(reply(kRetUnlink, seqnum, status));
        return true;
    }
    if (command != kCmdSubmit) return false;
    const auto length = static_cast<int32_t>(word(header + 24));
    const uint32_t packets = word(header + 32);
    // Isochronous transfers: none of this device's endpoints has them.
    if (length < 0 || length > kLongestTransfer || (packets != 0 && packets != 0xFFFFFFFF)) return false;
    std::vector<uint8_t> data;
    if (direction != kDirectionIn) {
        data.resize(static_cast<std::size_t>(length));
        // Read before the lock is taken, as it may block, and even for a transfer that will stall:
        // bytes left in the stream would be taken for the next header.
        if (!read_all(fd, data.data(), data.size())) return false;
    }
    std::lock_guard lock(mutex_);
    if (ep == 0) {
        // The setup packet is the last 8 bytes of the 48-byte header.
        const std::optional<std::vector<uint8_t>> answer = control_answer(identity_, descriptors_, header + 40);
        if (!answer)
            queue_locked(reply(kRetSubmit, seqnum, -EPIPE));
        else if (direction == kDirectionIn)
            queue_locked(reply(kRetSubmit, seqnum, 0, *answer));
        else
            queue_locked(reply(kRetSubmit, seqnum, 0, {}, data.size()));
        return true;
    }
    // Endpoint 0 is dealt with above, so this cannot wrap: endpoint 1 is interface 0 in both
    // directions.
    const std::size_t iface = ep - 1;
    if (iface >= descriptors_.size()) {
        queue_locked(reply(kRetSubmit, seqnum, -EPIPE));
    } else if (direction == kDirectionIn) {
        // Queued first, then matched: a report that already waits completes the transfer at once,
        // otherwise it stays until the model sends one.
        reads_[iface].push_back({seqnum, static_cast<std::size_t>(length), 0, {}, {}});
        send_locked(iface, {});
    } else {
        // The model takes the report now, but the host sees the write finish only at complete_at.
        // A failed write returns length 0 and the negated error.
        WriteOutcome outcome = model_.receive_locked(iface, data.data(), data.size());
        const bool written = outcome.result >= 0;
        writes_.push_back({seqnum, written ? data.size() : 0, written ? 0 : -outcome.error, outcome.complete_at,
                           std::move(outcome.returned)});
        signal_.notify_all();
    }
    return true;
}

void UsbipTransport::queue_locked(std::vector<uint8_t> message) {
    messages_.push_back(std::move(message));
    signal_.notify_all();
}

// Sends the kernel its answers in order, each OUT transfer's completion
// once the model's pacing lets it return.
void UsbipTransport::send_loop(int fd) {
    std::unique_lock lock(mutex_);
    while (running_) {
        std::vector<std::function<void(Scheduler::Clock::time_point)>> returned;
        auto next = Scheduler::Clock::time_point::max();
        const auto now = Scheduler::Clock::now();
        // The whole queue is scanned, as the due times need not be in order. With writes due in 3
        // and 8 ms, `next` is the one in 3 ms, and a signal ends the wait sooner when something
        // new is queued.
        for (auto it = writes_.begin(); it != writes_.end();) {
            if (it->due > now) {
                next = std::min(next, it->due);
                ++it;
                continue;
            }
            messages_.push_back(reply(kRetSubmit, it->seqnum, it->status, {}, it->length));
            if (it->returned) returned.push_back(std::move(it->returned));
            it = writes_.erase(it);
        }
        if (messages_.empty()) {
            if (next == Scheduler::Clock::time_point::max())
                signal_.wait(lock);
            else
                signal_.wait_until(lock, next);
            continue;
        }
        std::deque<std::vector<uint8_t>> messages;
        // The batch is taken in one go and written without the lock, so a slow socket holds up
        // neither the receiver nor the model. Only this thread writes, which keeps the order.
        messages.swap(messages_);
        lock.unlock();
        bool sent = true;
        for (const auto& message : messages) sent = sent && write_all(fd, message);
        const auto at = Scheduler::Clock::now();
        // Called without mutex_ and after the write attempt, even a failed one, all with the same
        // time.
        for (auto& r : returned) r(at);
        lock.lock();
        if (!sent) return;
    }
}

// With an empty report: only hands what waits to the IN transfers waiting.
void UsbipTransport::send_locked(std::size_t iface, Report report) {
    // A report sent while the connection is down is dropped, not kept for the next plug-in.
    if (!running_ || iface >= outgoing_.size()) return;
    if (!report.empty()) {
        // Each report goes out at the full 64 bytes, zero-filled at the end; a longer one is cut.
        report.resize(kUsbReportSize, 0);
        outgoing_[iface].push_back(std::move(report));
    }
    // Pairs the oldest report with the oldest transfer. Afterwards at least one of the two queues
    // is empty, so nothing waits that could be delivered.
    while (!outgoing_[iface].empty() && !reads_[iface].empty()) {
        Report next = std::move(outgoing_[iface].front());
        outgoing_[iface].pop_front();
        if (next.size() > reads_[iface].front().length) next.resize(reads_[iface].front().length);
        queue_locked(reply(kRetSubmit, reads_[iface].front().seqnum, 0, next));
        reads_[iface].pop_front();
    }
}

}  // namespace headset_sim
