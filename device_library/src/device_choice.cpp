// Which headset a session is: the interfaces of one USB device. A caller may
// choose the headset by serial number or USB port (MurtelaHID_SelectDev);
// MurtelaHID_IniDev takes the chosen one, else the first USB device in the
// enumeration's order, and records the port it took, so that every re-open
// before a write or a download reaches that headset and no other.
#include <libudev.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_session.h"
#include "message_output.h"
#include "status_channel.h"

std::string g_selected_serial;
std::string g_selected_port;
std::string g_session_port;

namespace {

constexpr std::size_t MAX_CHOICE_LENGTH = 127;

struct UsbParent {
    std::string port;    // the USB device's kernel name, "1-3.2"; empty when not on USB
    std::string serial;  // its serial attribute, UTF-8
};

// The USB device a hidraw node belongs to, looked up in udev by the node's
// device number (the node's path alone names no USB device).
UsbParent usb_parent_of(const char* node) {
    UsbParent parent;
    struct stat info {};
    if (node == nullptr || ::stat(node, &info) != 0 || !S_ISCHR(info.st_mode)) return parent;
    udev* context = udev_new();
    if (context == nullptr) return parent;
    udev_device* hidraw = udev_device_new_from_devnum(context, 'c', info.st_rdev);
    if (hidraw != nullptr) {
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
        if (usb != nullptr) {
            if (const char* name = udev_device_get_sysname(usb)) parent.port = name;
            if (const char* serial = udev_device_get_sysattr_value(usb, "serial")) parent.serial = serial;
        }
        udev_device_unref(hidraw);
    }
    udev_unref(context);
    return parent;
}

// The node's own text when it has no USB parent: such an interface is a
// device of its own.
std::string device_key(const hid_device_info* entry, const UsbParent& parent) {
    return parent.port.empty() ? std::string("node:") + entry->path : parent.port;
}

// A port, when given, decides alone: this choice picks the node to open now,
// and a port names exactly one device at this moment while a serial may be
// on several (SelectDev refuses such a serial). The program's identity of a
// headset (serial, else port) follows one headset over time instead; it
// gives both, which agree on the headset it means.
bool wanted(const UsbParent& parent, const std::string& port, const std::string& serial) {
    if (!port.empty()) return parent.port == port;
    if (!serial.empty()) return parent.serial == serial;
    return true;
}

}  // namespace

hid_device_info* keep_one_device(hid_device_info* list, const std::string& port, const std::string& serial,
                                 std::string* taken_port) {
    std::string taken;
    bool any = false;
    hid_device_info* kept = nullptr;
    hid_device_info** kept_tail = &kept;
    hid_device_info* dropped = nullptr;
    hid_device_info** dropped_tail = &dropped;
    for (hid_device_info* entry = list; entry != nullptr;) {
        hid_device_info* next = entry->next;
        entry->next = nullptr;
        const UsbParent parent = usb_parent_of(entry->path);
        const std::string key = device_key(entry, parent);
        if (!any && wanted(parent, port, serial)) {
            any = true;
            taken = key;
        }
        if (any && key == taken) {
            *kept_tail = entry;
            kept_tail = &entry->next;
        } else {
            *dropped_tail = entry;
            dropped_tail = &entry->next;
        }
        entry = next;
    }
    hid_free_enumeration(dropped);
    if (taken_port != nullptr) *taken_port = any && taken.rfind("node:", 0) != 0 ? taken : std::string();
    return kept;
}

int count_devices_with_serial(const std::string& serial) {
    hid_device_info* all = hid_enumerate(0, 0);
    std::vector<std::string> ports;
    for (hid_device_info* entry = all; entry != nullptr; entry = entry->next) {
        const UsbParent parent = usb_parent_of(entry->path);
        if (parent.serial != serial) continue;
        const std::string key = device_key(entry, parent);
        bool seen = false;
        for (const std::string& p : ports) seen = seen || p == key;
        if (!seen) ports.push_back(key);
    }
    hid_free_enumeration(all);
    return static_cast<int>(ports.size());
}

extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_SelectDev(const char* serial_utf8, const char* port) {
    // The caller reads why a choice was refused in the channel, as after a connect.
    open_status_channel();
    const std::string serial = serial_utf8 != nullptr ? serial_utf8 : "";
    const std::string usb_port = port != nullptr ? port : "";
    if (serial.size() > MAX_CHOICE_LENGTH || usb_port.size() > MAX_CHOICE_LENGTH) {
        status_printf("MurtelaHID_SelectDev:serial or port too long");
        return -1;
    }
    if (usb_port.empty() && !serial.empty()) {
        if (hid_init() != 0) {
            status_printf("MurtelaHID_SelectDev:hid init fail");
            return -1;
        }
        const int headsets = count_devices_with_serial(serial);
        if (headsets > 1) {
            status_printf("MurtelaHID_SelectDev:serial %s is on %d headsets, choose by port", serial.c_str(), headsets);
            return -2;
        }
    }
    g_selected_serial = serial;
    g_selected_port = usb_port;
    status_printf("MurtelaHID_SelectDev:Success");
    return 1;
}
