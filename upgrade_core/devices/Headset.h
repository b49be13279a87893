// One headset present on this machine: one USB device of the configured
// ids, with all of its HID interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceId.h"

struct Headset {
    DeviceId id;
    std::string product;             // the USB product string, UTF-8; empty when it has none
    std::uint16_t version = 0;       // bcdDevice
    std::string serial;              // empty when the headset has none
    std::string port;                // the USB device's kernel name, e.g. "1-3.2"; empty when not on USB
    std::vector<std::string> nodes;  // /dev/hidrawN of its interfaces, in the listing's order
    // The nodes this user cannot open for reading and writing, with the errno.
    struct NodeProblem {
        std::string node;
        int error = 0;
    };
    std::vector<NodeProblem> problems;

    bool Accessible() const { return problems.empty(); }
    // Whether this user lacks the rights to open it (a node denies access):
    // the user's or the machine's to mend, not the headset's fault.
    bool RightsMissing() const;
    // Why not, for a command's line: "permission denied on /dev/hidraw3".
    std::string Reason() const;
    // "V_100": the version as the window shows it.
    std::string VersionText() const;
    // "A1 on 1-2": its serial and port, which tell headsets of one model
    // apart ("no serial", "no port" when it has none).
    std::string Name() const;
    // Who it is among the headsets of its model: "serial A1", or "port 1-3"
    // when it has no serial; empty when it has neither.
    std::string Identity() const;
    // Whether other is the same headset (the same Identity), as the station
    // takes turns and the restart watch sees it come back.
    bool SameAs(const Headset& other) const { return !Identity().empty() && Identity() == other.Identity(); }
    // Whether it is the headset chosen by serial and/or port (empty: any).
    bool Fits(const std::string& chosenSerial, const std::string& chosenPort) const;
};

// "V_100" for 0x0100: a version (bcdDevice) as the window shows it.
std::string VersionText(std::uint16_t version);

// "/dev/hidraw3: Permission denied": a node and the system's text for its error.
std::string NodeProblemText(const Headset::NodeProblem& problem);

// Whether this process runs in the session of the user at the machine's
// seat, the one the udev rule's "uaccess" gives the headset's nodes to: a
// session with a seat (XDG_SEAT), not one logged in over ssh
// (SSH_CONNECTION). Anyone else needs root or rights of their own.
bool AtTheSeat();
