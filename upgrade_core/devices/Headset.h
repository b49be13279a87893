// One headset present on this machine: one USB device of the configured
// ids, with all of its HID interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceId.h"

// How the same headset is recognised over time: as the station takes turns,
// as --all goes through the headsets present, and as the restart watch sees
// one come back. By its serial, or its USB port when it has none (the
// default: a headset plugged into another port is still itself); or by its
// port alone, at a bench whose slots are ports and whose headsets may share
// one serial or have none. The device library's choice (MurtelaHID_SelectDev)
// differs on purpose: it picks the node to open now, where a given port names
// exactly one device and a serial may be on several.
enum class IdentityRule { SerialElsePort, Port };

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
    // How people are told which headset, all from its serial and port:
    // "A1 on 1-2" at the start of a line about it ("no serial", "no port"
    // when it has none); "A1" (or "the headset on 1-3" without a serial) in
    // a sentence; "Model 7 (serial A1, port 1-2)" among several of a model.
    std::string Name() const;
    std::string ShortName() const;
    std::string Described() const;
    // Who it is among the headsets of its model, under rule: "serial A1", or
    // "port 1-3"; empty when it has neither.
    std::string Identity(IdentityRule rule = IdentityRule::SerialElsePort) const;
    // Whether other is the same headset (the same Identity under rule).
    bool SameAs(const Headset& other, IdentityRule rule = IdentityRule::SerialElsePort) const;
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
