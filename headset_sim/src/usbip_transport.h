// The headset over USB/IP: the kernel's virtual host controller (vhci_hcd)
// sends each URB for the device on a stream socket whose other end is this
// transport, which answers as the device would (usb_device.h) and carries
// the model's reports on the interrupt endpoints. The kernel's own USB core,
// usbhid, hidraw and udev see a full-speed device on a port of their own.
// Plugging in attaches the socket to a free port; unplugging detaches it;
// a restart detaches and attaches again with the new bcdDevice (on another
// free port, when it returns elsewhere).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_side.h"
#include "model.h"
#include "usbip_bed_impl.h"

namespace headset_sim {

class UsbipTransport : public KernelTransport {
public:
    UsbipTransport(UsbipBed::Impl& bed, Model& model);
    ~UsbipTransport() override;

    void send_locked(std::size_t iface, Report report) override;

    void plug(const Identity& identity, bool same_port) override;
    bool unplug() override;
    bool unplug_for_restart() override;

private:
    // A URB the device holds: an IN transfer waiting for a report, or an OUT
    // one whose report the model took and whose completion waits for `due`.
    struct Urb {
        uint32_t seqnum = 0;
        std::size_t length = 0;  // IN: the most the host takes
        int status = 0;
        Scheduler::Clock::time_point due{};
        std::function<void(Scheduler::Clock::time_point)> returned;
    };
    void receive_loop(int fd);
    void send_loop(int fd);
    bool receive_command(int fd);
    void queue_locked(std::vector<uint8_t> message);
    bool take_away(bool give_back_port);
    bool take_away_locked(bool give_back_port);  // with plug_mutex_ held

    UsbipBed::Impl& bed_;
    Model& model_;
    static constexpr std::size_t kNoPort = static_cast<std::size_t>(-1);
    std::size_t port_index_ = kNoPort;  // guarded by plug_mutex_
    std::mutex plug_mutex_;
    bool returning_ = false;  // away for a restart; guarded by plug_mutex_
    int fd_ = -1;             // this end of the socket; guarded by plug_mutex_
    std::thread receiver_, sender_;

    // Guarded by mutex_:
    bool running_ = false;
    Identity identity_;
    std::vector<std::vector<uint8_t>> descriptors_;
    std::vector<std::deque<Report>> outgoing_;   // per interface, for the host to read
    std::vector<std::deque<Urb>> reads_;         // per interface, IN URBs waiting
    std::deque<Urb> writes_;                     // OUT URBs waiting for their time
    std::deque<std::vector<uint8_t>> messages_;  // to the kernel, in order
    std::condition_variable signal_;             // with mutex_
};

}  // namespace headset_sim
