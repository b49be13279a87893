/*
 * Groups the HID interfaces that udev lists into one Headset per USB device, and derives a
 * Headset's texts, identity and access state. ListHeadsets fetches the list; GroupHeadsets filters
 * and merges it, trying to open each node it keeps. RightsMissing and Reason later read only the
 * errnos stored then, so a change of rights shows only in a new listing.
 */
#include "HeadsetListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string VersionText(std::uint16_t version) {
    char text[16];
    // Hexadecimal without padding: 0x0012 gives V_12.
    std::snprintf(text, sizeof text, "V_%x", version);
    return text;
}

std::string Headset::VersionText() const { return ::VersionText(version); }

std::string Headset::Name() const {
    return (serial.empty() ? "no serial" : serial) + " on " + (port.empty() ? "no port" : port);
}

std::string Headset::ShortName() const {
    if (!serial.empty()) return serial;
    return "the headset on " + (port.empty() ? std::string("no port") : port);
}

std::string Headset::Described() const {
    return product + " (serial " + (serial.empty() ? "none" : serial) + ", port " + (port.empty() ? "none" : port) +
           ")";
}

std::string Headset::Identity(IdentityRule rule) const {
    // The prefix keeps a serial from matching a port that is spelt the same.
    if (rule == IdentityRule::SerialElsePort && !serial.empty()) return "serial " + serial;
    return port.empty() ? std::string() : "port " + port;
}

bool Headset::SameAs(const Headset& other, IdentityRule rule) const {
    const std::string identity = Identity(rule);
    // Two headsets without any identity would compare equal, so an empty one matches nothing.
    return !identity.empty() && identity == other.Identity(rule);
}

bool Headset::Fits(const std::string& chosenSerial, const std::string& chosenPort) const {
    return (chosenSerial.empty() || serial == chosenSerial) && (chosenPort.empty() || port == chosenPort);
}

namespace {

std::string ErrorText(int error) {
    char text[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return strerror_r(error, text, sizeof text);
}

// 0 when node opens for reading and writing, else the errno.
int AccessError(const std::string& node) {
    // Opened for both directions, so a node that is only readable counts as a problem too.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

bool Headset::RightsMissing() const {
    // Looks at every problem, while Reason tells only the first: after ENOENT on one node and
    // EACCES on the next, this is true and Reason says the first is gone.
    return std::any_of(problems.begin(), problems.end(),
                       [](const NodeProblem& p) { return p.error == EACCES || p.error == EPERM; });
}

std::string Headset::Reason() const {
    if (problems.empty()) return {};
    const NodeProblem& first = problems.front();
    if (first.error == EACCES || first.error == EPERM) return "permission denied on " + first.node;
    if (first.error == ENOENT || first.error == ENODEV || first.error == ENXIO) return first.node + " is gone";
    return "cannot open " + first.node + " (" + ErrorText(first.error) + ")";
}

std::string NodeProblemText(const Headset::NodeProblem& problem) {
    return problem.node + ": " + ErrorText(problem.error);
}

bool AtTheSeat() {
    const char* seat = std::getenv("XDG_SEAT");
    const char* ssh = std::getenv("SSH_CONNECTION");
    // A variable that is set but empty counts as unset.
    return seat && *seat && !(ssh && *ssh);
}

std::vector<Headset> GroupHeadsets(DeviceId id, const std::vector<platform::HidInterface>& interfaces,
                                   const InterfaceFilter& filter) {
    std::vector<Headset> headsets;
    // Grows in step with headsets, so a key's index is also its headset's.
    std::vector<std::string> keys;  // the USB device of each headset
    for (const platform::HidInterface& hid : interfaces) {
        if (hid.vendorId != id.vid || hid.productId != id.pid) continue;
        if (filter && !filter(hid)) continue;
        // An interface outside USB counts as a device of its own.
        const std::string key = hid.usbDevice.empty() ? hid.devnode : hid.usbDevice;
        auto at = std::find(keys.begin(), keys.end(), key);
        // The first interface of a device supplies its product, version, serial and port; later
        // ones add only their nodes and problems.
        if (at == keys.end()) {
            keys.push_back(key);
            Headset headset;
            headset.id = id;
            headset.product = hid.product.value_or("");
            headset.version = hid.version;
            headset.serial = hid.serial;
            headset.port = hid.usbPort;
            headsets.push_back(std::move(headset));
            // push_back may have moved the keys, which leaves the old iterator invalid.
            at = keys.end() - 1;
        }
        Headset& headset = headsets[static_cast<std::size_t>(at - keys.begin())];
        headset.nodes.push_back(hid.devnode);
        // A node that fails to open stays in nodes as well.
        if (const int error = AccessError(hid.devnode)) headset.problems.push_back({hid.devnode, error});
    }
    return headsets;
}

std::optional<std::vector<Headset>> ListHeadsets(DeviceId id, const InterfaceFilter& filter) {
    const auto interfaces = platform::ListPresentHidInterfaces();
    // Null is a failed reading; an empty list is a valid answer and gives no headsets.
    if (!interfaces) return std::nullopt;
    return GroupHeadsets(id, *interfaces, filter);
}
