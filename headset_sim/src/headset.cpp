/*
 * Forwards the public Headset calls to the model, which holds the behaviour and the records, or to
 * the transport, which holds the connection. The constructors differ only in the transport they
 * choose for the given bed; after that the model drives it through the common Transport interface.
 */
#include "headset_sim/headset.h"

#include "gadget_transport.h"
#include "model.h"
#include "scheduler.h"
#include "umockdev_transport.h"
#include "usbip_transport.h"

namespace headset_sim {

// The model, the transport that carries it, and the thread of late work.
struct Headset::Impl {
    Model model;
    // Declared after the model so that it is destroyed before it: the transports are built on a
    // reference to the model.
    std::unique_ptr<Transport> transport;
    Scheduler scheduler;  // last: it runs its leftovers while the rest still exists

    explicit Impl(Config config) : model(std::move(config), scheduler) {}
};

// The order matters in all three constructors: the transport needs the finished model, and the
// model needs its transport attached before it can plug in.
Headset::Headset(TestBed& bed, Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->transport = std::make_unique<UmockdevTransport>(bed.impl(), impl_->model);
    impl_->model.attach(*impl_->transport);
    impl_->model.plug();
}

Headset::Headset(GadgetBed& bed, Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->transport = std::make_unique<GadgetTransport>(bed.impl(), impl_->model);
    impl_->model.attach(*impl_->transport);
    impl_->model.plug();
}

Headset::Headset(UsbipBed& bed, Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->transport = std::make_unique<UsbipTransport>(bed.impl(), impl_->model);
    impl_->model.attach(*impl_->transport);
    impl_->model.plug();
}

// Closes the model while the transport and the scheduler still exist; the members go only after
// this body.
Headset::~Headset() { impl_->model.close(); }

void Headset::unplug() { impl_->model.user_unplug(); }

// Does nothing while plugged in, so a repeated call does not plug the device twice.
void Headset::replug() {
    if (plugged()) return;
    impl_->model.plug();
}

bool Headset::plugged() const { return impl_->transport->plugged(); }

void Headset::unlock() { impl_->transport->unlock(); }

void Headset::script(const Script& s) { impl_->model.script(s); }

Script Headset::script() const { return impl_->model.script(); }

// Reports leave with exactly 64 bytes: one of 10 gains 54 zeros, and a longer one is cut. The lock
// is taken here because send_locked expects its caller to hold the model's mutex.
void Headset::send(std::size_t iface, Report report) {
    report.resize(64, 0);
    std::lock_guard lock(impl_->model.mutex());
    impl_->transport->send_locked(iface, std::move(report));
}

std::vector<Report> Headset::received(std::size_t iface) const { return impl_->model.received(iface); }

std::vector<uint8_t> Headset::image() const { return impl_->model.image(); }

std::vector<Headset::Taken> Headset::data_report_times() const { return impl_->model.data_report_times(); }

std::vector<Report> Headset::update_requests() const { return impl_->model.update_requests(); }

void Headset::clear_received() { impl_->model.clear_received(); }

std::string Headset::port() const { return impl_->transport->port(); }

std::vector<std::string> Headset::nodes() const { return impl_->transport->nodes(); }

const Config& Headset::config() const { return impl_->model.config_locked(); }

History Headset::history() const { return impl_->model.history(); }

void Headset::watch(std::function<void()> on_change) { impl_->model.watch(std::move(on_change)); }

}  // namespace headset_sim
