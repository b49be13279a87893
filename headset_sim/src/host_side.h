// What the transports on a real kernel share: the host side's view of the
// device (its port and hidraw nodes, which the kernel owns) and the places
// (controllers, ports) a bed's headsets take.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"

namespace headset_sim {

// A transport whose host side is the kernel's: its reads are the kernel's,
// so an answer goes at once and no read is seen.
class KernelTransport : public Transport {
public:
    explicit KernelTransport(std::mutex& model_mutex) : mutex_(model_mutex) {}

    void answer_locked(std::size_t iface, int, Report report) override { send_locked(iface, std::move(report)); }
    void no_answer_locked(std::size_t) override {}
    void host_wrote_locked() override {}
    bool plugged() const override;
    std::string port() const override;
    std::vector<std::string> nodes() const override;

protected:
    // The report descriptor of each of the model's interfaces; none while
    // the device is plugged in.
    std::vector<std::vector<uint8_t>> descriptors_unless_plugged(Model& model) const;

    std::mutex& mutex_;  // the model's
    // Guarded by mutex_:
    bool plugged_ = false;
    std::string port_;                // the host side's name of the device ("2-1")
    std::vector<std::string> nodes_;  // the host side's hidraw nodes
};

// Which of a bed's places (controllers, ports) hold a headset.
class Places {
public:
    void assign(std::size_t count);
    // A free one's index; throws `none_left` when every one is taken.
    std::size_t take(const std::string& none_left);
    void give_back(std::size_t index);

private:
    std::mutex mutex_;
    std::vector<bool> taken_;  // guarded by mutex_
};

// The names in a folder, dot entries left out.
std::vector<std::string> folder_entries(const std::string& folder);

// The host side's hidraw node of each interface of the device on `port`
// ("2-1"), once the kernel has them all for the device with `serial`;
// empty when they do not come within `limit`. Chosen by interface number:
// the node numbers follow the order in which the kernel got to them.
std::vector<std::string> host_nodes(const std::string& port, const std::string& serial, std::size_t interfaces,
                                    std::chrono::milliseconds limit);

}  // namespace headset_sim
