/*
 * Carries the headset model over umockdev: plugging in builds a USB device, its interfaces and HID
 * devices, and then a hidraw node for each interface, whose writes go to the model's
 * receive_locked(). The model's replies are queued on the node of the same index. plug_mutex_
 * keeps plugging, unplugging and the late arrival of hidraw nodes from overlapping, and is taken
 * before the model's mutex, never after it. The model's mutex is held only briefly for shared
 * state and is free while devices are added or removed.
 */
#include "umockdev_transport.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "descriptor.h"

namespace headset_sim {
namespace {

// Keeps the low 16 bits as four digits: 0xab gives "00ab", or "00AB" in upper case. The USB
// attributes use the lower form, the HID names the upper.
std::string hex4(unsigned value, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

UmockdevTransport::UmockdevTransport(TestBed::Impl& bed, Model& model)
    : bed_(bed), model_(model), mutex_(model.mutex()) {}

std::string UmockdevTransport::add_device(const char* subsystem, const std::string& name, const std::string& parent,
                                          std::vector<std::string> attributes, std::vector<std::string> properties) {
    // Turns a flat list of names and values into the null-terminated pointer array umockdev
    // expects. The pointers reach into the strings, so the vectors must stay alive and unchanged
    // until the device has been added.
    auto to_argv = [](std::vector<std::string>& v) {
        std::vector<gchar*> argv;
        for (auto& s : v) argv.push_back(s.data());
        argv.push_back(nullptr);
        return argv;
    };
    auto attrs = to_argv(attributes);
    auto props = to_argv(properties);
    gchar* path =
        bed_.add_device(subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(), attrs.data(), props.data());
    if (!path) throw std::runtime_error("headset_sim: cannot add " + name);
    std::string syspath = path;
    g_free(path);
    // Recorded in the order of adding, parents before children; unplug() relies on this to remove
    // them in reverse.
    syspaths_.push_back(syspath);
    return syspath;
}

// A new plug-in comes on a new port; a restart on the port it had.
void UmockdevTransport::plug(const Identity& id, bool same_port) {
    std::lock_guard plug_lock(plug_mutex_);
    std::vector<Interface> interfaces;
    std::chrono::milliseconds hidraw_after;
    std::string port;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the mutex can be released: the steps below add devices and must not run
        // under it.
        interfaces = model_.config_locked().interfaces;
        hidraw_after = model_.config_locked().hidraw_after;
        // A restart asking for its old port still gets a new one if nothing was plugged in before.
        // The port outlives an unplug for this purpose.
        if (!same_port || usb_port_.empty()) usb_port_ = "1-" + std::to_string(bed_.next_usb_port++);
        port = usb_port_;
    }
    std::vector<std::string> usb_attributes = {"idVendor",     hex4(id.vendor_id, false),
                                               "idProduct",    hex4(id.product_id, false),
                                               "bcdDevice",    hex4(id.version, false),
                                               "manufacturer", id.manufacturer,
                                               "serial",       id.serial,
                                               "busnum",       "1",
                                               "devnum",       std::to_string(bed_.next_usb_port.load())};
    // A device without a product string has no "product" attribute.
    if (!id.product.empty()) usb_attributes.insert(usb_attributes.end(), {"product", id.product});
    const std::string usb =
        add_device("usb", "usb1/" + port, "", usb_attributes,
                   {"DEVTYPE", "usb_device", "PRODUCT",
                    hex4(id.vendor_id, false) + "/" + hex4(id.product_id, false) + "/" + hex4(id.version, false)});

    std::vector<PendingHidraw> pending;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const Interface& iface = interfaces[i];
        const std::string intf = add_device("usb", port + ":1." + std::to_string(i), usb,
                                            {"bInterfaceNumber", "0" + std::to_string(i), "bInterfaceClass", "03"},
                                            {"DEVTYPE", "usb_interface", "INTERFACE", "3/0/0"});
        // The last part comes from a counter shared by the whole bed, so a headset plugged in
        // again gets a new HID name, as it would from a kernel.
        const std::string hid_name =
            "0003:" + hex4(id.vendor_id, true) + ":" + hex4(id.product_id, true) + "." + hex4(bed_.next_hid++, true);
        // The port loses its leading "1-" in HID_PHYS: interface 0 on port "1-3" gives
        // "usb-0000:00:14.0-3/input0".
        const std::string hid =
            add_device("hid", hid_name, intf, {},
                       {"HID_ID", "0003:0000" + hex4(id.vendor_id, true) + ":0000" + hex4(id.product_id, true),
                        "HID_NAME", id.manufacturer + " " + id.product, "HID_PHYS",
                        "usb-0000:00:14.0-" + port.substr(2) + "/input" + std::to_string(i), "HID_UNIQ", id.serial});
        const std::vector<uint8_t> descriptor = report_descriptor(iface);
        umockdev_testbed_set_attribute_binary(bed_.bed, hid.c_str(), "report_descriptor",
                                              const_cast<uint8_t*>(descriptor.data()),
                                              static_cast<gint>(descriptor.size()));
        pending.push_back({i, hid, descriptor});
    }
    // Adding a device to the test bed sends its "add" uevent.
    const int plug_number = ++plugs_;
    {
        std::lock_guard lock(mutex_);
        // Set before the hidraw nodes exist: the delayed path below checks it, and an unplug in
        // the meantime must find something to remove.
        plugged_ = true;
    }
    if (hidraw_after.count() <= 0) {
        add_hidraws_locked(pending);
        return;
    }
    model_.scheduler().after(hidraw_after, [this, pending, plug_number] {
        // Held over the check and the adding, so that an unplug comes wholly before, and the nodes
        // stay away, or wholly after, and removes them.
        std::lock_guard plug_lock(plug_mutex_);
        if (plugs_ == plug_number && plugged()) add_hidraws_locked(pending);
    });
}

// Called with plug_mutex_ held.
void UmockdevTransport::add_hidraws_locked(const std::vector<PendingHidraw>& pending) {
    for (const PendingHidraw& p : pending) {
        const std::size_t i = p.iface;
        bool readable;
        {
            std::lock_guard lock(mutex_);
            readable = model_.config_locked().interfaces[i].descriptor != Descriptor::Unreadable;
        }
        const int number = bed_.next_hidraw++;
        const std::string devnode = "/dev/hidraw" + std::to_string(number);
        // The node gets the model's mutex, the one receive_locked() needs held, and the handler
        // remembers which interface the node stands for.
        auto node = std::make_unique<HidrawNode>(
            bed_.bed, devnode, p.descriptor, readable, mutex_, model_.scheduler(),
            [this, i](const uint8_t* data, std::size_t size) { return model_.receive_locked(i, data, size); });
        {
            std::lock_guard lock(mutex_);
            // Access is set before the node is announced, so nobody can open it in the wrong
            // state.
            node->lock(model_.config_locked().access.locked);
        }
        // The node answers before anyone can learn of it: adding the device
        // lists it in sysfs and sends its "add" uevent, and a process that
        // opens a node whose ioctl socket is not yet listening is ended by
        // the preload.
        node->attach();
        const std::string dev = std::to_string(node->major()) + ":" + std::to_string(node->minor());
        const std::string hidraw = add_device(
            "hidraw", "hidraw/hidraw" + std::to_string(number), p.hid, {"dev", dev},
            {"DEVNAME", devnode, "MAJOR", std::to_string(node->major()), "MINOR", std::to_string(node->minor())});
        // Two levels up from hidraw/hidrawN lies the HID device, where the kernel's own link
        // points as well.
        umockdev_testbed_set_attribute_link(bed_.bed, hidraw.c_str(), "device", "../..");
        std::lock_guard lock(mutex_);
        // Nodes are added in interface order to a list that unplug() left empty, so a node's index
        // is its interface number. The sending functions depend on that.
        nodes_.push_back(std::move(node));
    }
    unlock_later();
}

// Unlocks the nodes once `unlock_after` has passed, as udev's ACL arrives:
// with no event.
void UmockdevTransport::unlock_later() {
    Access access;
    {
        std::lock_guard lock(mutex_);
        access = model_.config_locked().access;
    }
    // A negative delay leaves the nodes locked until unlock() is called.
    if (!access.locked || access.unlock_after.count() < 0) return;
    const int plug_number = plugs_;
    model_.scheduler().after(access.unlock_after, [this, plug_number] {
        std::lock_guard lock(mutex_);
        // Nodes of a later plug-in must wait for their own delay, so a timer from an earlier one
        // does nothing.
        if (plugs_ != plug_number || !plugged_) return;
        for (auto& node : nodes_) node->lock(false);
    });
}

void UmockdevTransport::unlock() {
    std::lock_guard lock(mutex_);
    // Changes the configuration too, so nodes added later start unlocked. The timed unlock leaves
    // it alone, and the next plug-in starts locked again.
    model_.config_locked().access.locked = false;
    for (auto& node : nodes_) node->lock(false);
}

bool UmockdevTransport::unplug() {
    std::lock_guard plug_lock(plug_mutex_);
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_) return false;
        plugged_ = false;
        // The nodes go dead together with the flag, under one lock, before the first removal
        // notice is sent.
        for (auto& node : nodes_) node->unplug_locked();
        // Empties the list for the next plug-in while the paths are removed without the mutex,
        // which the work below must not hold.
        paths.swap(syspaths_);
    }
    const std::string root = [&] {
        gchar* r = umockdev_testbed_get_root_dir(bed_.bed);
        std::string s = r;
        g_free(r);
        return s;
    }();
    // Children go before their parents: with one interface, the hidraw node, the HID device, the
    // interface and then the USB device.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        bed_.uevent(*it, "remove");
        umockdev_testbed_remove_device(bed_.bed, it->c_str());
    }
    // The node's device number may come back with a later pty.
    for (auto& node : nodes_) {
        // nodes_ is read without the model's mutex here, which works because it changes only while
        // plug_mutex_ is held.
        const std::string number = std::to_string(node->major()) + ":" + std::to_string(node->minor());
        unlink((root + "/sys/dev/char/" + number).c_str());
        // Cuts off "/dev/", so "/dev/hidraw3" becomes "hidraw3".
        unlink((root + "/dev/.node/" + node->devnode().substr(5)).c_str());
    }
    std::lock_guard lock(mutex_);
    // The nodes are moved aside and not destroyed here, while nodes_ is emptied so that the next
    // plug-in counts from index 0 again.
    for (auto& node : nodes_) retired_.push_back(std::move(node));
    nodes_.clear();
    return true;
}

bool UmockdevTransport::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::string UmockdevTransport::port() const {
    std::lock_guard lock(mutex_);
    return usb_port_;
}

std::vector<std::string> UmockdevTransport::nodes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& node : nodes_) result.push_back(node->devnode());
    return result;
}

void UmockdevTransport::send_locked(std::size_t iface, Report report) {
    // Dropped without notice when the headset is out or the interface's hidraw node has not
    // arrived yet.
    if (plugged_ && iface < nodes_.size()) nodes_[iface]->queue_locked(std::move(report));
}

void UmockdevTransport::answer_locked(std::size_t iface, int empty_reads, Report report) {
    if (iface < nodes_.size()) nodes_[iface]->queue_after_empty_reads_locked(empty_reads, std::move(report));
}

void UmockdevTransport::no_answer_locked(std::size_t iface) {
    if (iface < nodes_.size()) nodes_[iface]->endless_empty_reads_locked();
}

void UmockdevTransport::host_wrote_locked() {
    // A write on one interface ends the empty reads on all of them.
    for (auto& node : nodes_) node->stop_empty_reads_locked();
}

}  // namespace headset_sim
