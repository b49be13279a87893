/*
 * Builds, binds and tears down the configfs folder tree that describes one USB gadget to the
 * kernel. make_gadget fills in ids and strings, then makes each HID function and links it into the
 * one configuration; the path it returns is what the other calls take. Binding is a separate,
 * later step through the UDC attribute, and remove_gadget undoes the tree from the links inwards.
 * Steps that build throw on failure, while removal carries on and only reports a gadget folder
 * that stays.
 */
#include "gadget_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "gadget_bed_impl.h"

namespace headset_sim {
namespace {

// Keeps the low 16 bits and pads to four digits, so 0x109 becomes "0x0109".
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// The reason in the message comes from errno, so write_attribute has to leave it set when it
// returns false.
void set(const std::string& path, const std::string& text) {
    if (!write_attribute(path, text))
        throw std::runtime_error("headset_sim: the kernel refuses \"" + text + "\" for " + path + ": " +
                                 std::strerror(errno));
}

// A folder that exists already counts as made. Only the last level is created, so the parent must
// be there first.
void make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("headset_sim: cannot make " + path + ": " + std::strerror(errno));
}

// A folder that cannot be opened gives an empty list, so the removal loops simply do nothing. The
// names are gathered before a caller deletes anything, which keeps deletion out of the directory
// walk.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Gives "hid.i0", "hid.i1" and so on: the part before the dot selects the kernel's HID function.
// The folder and its link share the name, and remove_gadget finds the links by the "hid." prefix.
std::string function_name(std::size_t i) { return "hid.i" + std::to_string(i); }

}  // namespace

std::string make_gadget(const std::string& configfs, const std::string& name, const Identity& id,
                        const std::vector<std::vector<uint8_t>>& descriptors) {
    const std::string gadget = configfs + "/" + name;
    make_folder(gadget);
    set(gadget + "/idVendor", hex(id.vendor_id));
    set(gadget + "/idProduct", hex(id.product_id));
    set_gadget_version(gadget, id.version);
    make_folder(gadget + "/strings/0x409");
    set(gadget + "/strings/0x409/manufacturer", id.manufacturer);
    set(gadget + "/strings/0x409/product", id.product);
    set(gadget + "/strings/0x409/serialnumber", id.serial);
    const std::string config = gadget + "/configs/c.1";
    make_folder(config);
    make_folder(config + "/strings/0x409");
    set(config + "/strings/0x409/configuration", "headset");
    set(config + "/MaxPower", "100");
    // Linked in descriptor order, so that index i means the same interface here and in
    // gadget_nodes.
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const std::string function = gadget + "/functions/" + function_name(i);
        // Tried here first only to give ENODEV its own message. After success make_folder meets
        // EEXIST and accepts it; after another failure it tries again and throws.
        if (mkdir(function.c_str(), 0755) != 0 && errno == ENODEV)
            throw std::runtime_error("headset_sim: the kernel's HID function has no device number left for " +
                                     function + " (it has four in all: two headsets of two interfaces at once)");
        // The attributes come before the link, because the kernel refuses to change a function
        // that a configuration uses. The descriptor is binary: building the string from iterators
        // keeps its zero bytes.
        make_folder(function);
        set(function + "/protocol", "0");
        set(function + "/subclass", "0");
        set(function + "/report_length", "64");
        set(function + "/report_desc", std::string(descriptors[i].begin(), descriptors[i].end()));
        const std::string link = config + "/" + function_name(i);
        if (symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST)
            throw std::runtime_error("headset_sim: cannot link " + link + ": " + std::strerror(errno));
    }
    return gadget;
}

// Checks one hex digit at a time from the lowest: 0x010a fails at once on its a, while 0x0109
// passes as 9, 0, 1. Version 0 skips the loop and is written as 0x0000.
void set_gadget_version(const std::string& gadget, uint16_t version) {
    for (unsigned v = version; v; v >>= 4)
        if ((v & 0xF) > 9)
            throw std::runtime_error("headset_sim: version " + hex(version) +
                                     " is no binary-coded decimal, and the kernel takes nothing else for bcdDevice");
    set(gadget + "/bcdDevice", hex(version));
}

// An empty controller name leaves just a newline to write, which is how UDC is cleared.
void bind_gadget(const std::string& gadget, const std::string& controller) {
    // An unbound gadget refuses another unbind with ENODEV.
    if (!write_attribute(gadget + "/UDC", controller + "\n") && !(controller.empty() && errno == ENODEV))
        throw std::runtime_error("headset_sim: cannot " +
                                 (controller.empty() ? "unbind " + gadget : "bind " + gadget + " to " + controller) +
                                 ": " + std::strerror(errno));
}

// A minor number of 3 gives "/dev/hidg3". A function whose attribute holds no colon throws, so the
// result has one node per function or there is none.
std::vector<std::string> gadget_nodes(const std::string& gadget, std::size_t functions) {
    std::vector<std::string> nodes;
    for (std::size_t i = 0; i < functions; ++i) {
        // "MAJOR:MINOR"; the node is named after the minor number.
        const std::string dev = read_attribute(gadget + "/functions/" + function_name(i) + "/dev");
        const std::size_t colon = dev.find(':');
        if (colon == std::string::npos) throw std::runtime_error("headset_sim: no device number for " + gadget);
        nodes.push_back("/dev/hidg" + dev.substr(colon + 1));
    }
    return nodes;
}

// The order is configfs's rule: a function cannot go while a link points at it, nor a
// configuration while it still holds links or strings. Results are ignored up to the last rmdir,
// which fails if anything was left inside.
void remove_gadget(const std::string& gadget) {
    struct stat st {};
    if (stat(gadget.c_str(), &st) != 0) return;
    write_attribute(gadget + "/UDC", "\n");
    const std::string config = gadget + "/configs/c.1";
    for (const std::string& name : entries(config))
        if (name.rfind("hid.", 0) == 0) unlink((config + "/" + name).c_str());
    rmdir((config + "/strings/0x409").c_str());
    rmdir(config.c_str());
    for (const std::string& name : entries(gadget + "/functions")) rmdir((gadget + "/functions/" + name).c_str());
    rmdir((gadget + "/strings/0x409").c_str());
    if (rmdir(gadget.c_str()) != 0)
        std::fprintf(stderr, "headset_sim: cannot remove %s: %s\n", gadget.c_str(), std::strerror(errno));
}

// Matches by folder name alone, so gadgets with another prefix are left as they are.
void remove_stale_gadgets(const std::string& configfs) {
    for (const std::string& name : entries(configfs))
        if (name.rfind(kGadgetPrefix, 0) == 0) remove_gadget(configfs + "/" + name);
}

}  // namespace headset_sim
