// The files the program runs or believes (its folder, the device library,
// the configuration, the key folders and key files) are its roots of trust:
// whoever can change one of them can change what it sends to a headset.
// A root is sound when it, every folder above it up to "/", and every link
// on the way and what the link leads to, can be changed by no one but root
// and the effective user: each is owned by one of them and neither group
// nor others may write to it. A folder above a root that is sticky (as
// /tmp is) may be writable by all, since no one can rename or remove an
// entry of another's in it; the entry itself must still be owned by root or
// the effective user. The root itself is never let off for being sticky.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What makes a root unsound: the entry at fault (the root, a folder above
// it, a link on the way or where it leads), why, and the command that mends
// it ("chmod go-w /opt/qelvaro/keys", "chown root /opt/qelvaro").
struct TrustFault {
    std::string path;
    std::string reason;  // "writable by others", "writable by group 1000", "owned by uid 1001"
    std::string fix;
};

// The fault of the absolute path's root for the effective user `user`
// (root, uid 0, is always trusted), walked as the kernel resolves the
// path: links are looked at without being followed, then followed, and
// both sides are checked. Nullopt when it is sound, and also when a part
// of it is missing or cannot be looked at: then nothing is there to be
// trusted, and the program's own open fails and says so.
std::optional<TrustFault> TrustFaultOf(const std::string& path, uid_t user);

// A root of one kind, with its fault.
struct UntrustedRoot {
    std::string what;  // "the key folder", "the device library"
    std::string path;
    TrustFault fault;

    // "the key folder /opt/qelvaro/keys/ is writable by others", or, for a
    // fault above or behind the root, "the configuration
    // /opt/qelvaro/QelvaroConfig.ini is not safe: /opt/qelvaro is owned by uid 1001".
    std::string Description() const;
    // As root, the root is not used: what to do so that it is.
    std::string RefusalText() const;
    // Another user goes on with it, warned.
    std::string WarningText() const;
};

// The root of this kind at path with its fault, for the effective user; nullopt when sound.
std::optional<UntrustedRoot> UntrustedRootOf(const std::string& what, const std::string& path);

// Roots that fail are refused only when the program runs as root
// (geteuid() == 0), whose files no other user may touch; any other user is
// warned and goes on.
bool RefusesUntrustedRoots();
