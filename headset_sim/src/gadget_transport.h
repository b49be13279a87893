// The headset as a USB gadget: the model's reports travel through the
// kernel's HID function (/dev/hidgN, one per interface) to the host side's
// usbhid and hidraw. Unplugging unbinds the gadget from its controller; a
// restart unbinds, writes the new bcdDevice and binds again (or, returning
// on another port, makes the gadget anew on another free controller).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gadget_bed_impl.h"
#include "host_side.h"
#include "model.h"

namespace headset_sim {

class GadgetTransport : public KernelTransport {
public:
    GadgetTransport(GadgetBed::Impl& bed, Model& model);
    ~GadgetTransport() override;  // the gadget is removed

    void send_locked(std::size_t iface, Report report) override;

    void plug(const Identity& identity, bool same_port) override;
    // A pull removes the gadget and frees its controller: the kernel's HID
    // function has four device numbers in all (two headsets' interfaces),
    // and a pulled headset should hold neither.
    bool unplug() override;
    bool unplug_for_restart() override;

private:
    // One /dev/hidgN while plugged: a reader hands each report the host
    // wrote to the model, holding the next one back as the model's pacing
    // says; a writer sends the model's reports in order.
    struct Function {
        int fd = -1;
        std::deque<Report> outgoing;  // guarded by the model's mutex
        std::thread reader, writer;
    };
    void read_loop(std::size_t iface, int fd);
    void write_loop(Function& function);
    void stop_functions();
    bool take_away(bool remove);

    GadgetBed::Impl& bed_;
    Model& model_;
    static constexpr std::size_t kNoController = static_cast<std::size_t>(-1);
    std::size_t controller_;  // kNoController once pulled out; guarded by plug_mutex_
    std::string gadget_;      // its configfs folder, once made
    std::mutex plug_mutex_;
    std::atomic<bool> running_{false};
    std::condition_variable outgoing_signal_;  // with mutex_
    // Changed with plug_mutex_ and mutex_ held; their queues guarded by mutex_.
    std::vector<std::unique_ptr<Function>> functions_;
    bool returning_ = false;  // away for a restart; guarded by plug_mutex_
};

}  // namespace headset_sim
