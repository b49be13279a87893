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

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileDescriptor.h"

// What makes a root unsound: the entry at fault (the root, a folder above
// it, a link on the way or where it leads), why, and the command that mends
// it ("chmod go-w /opt/qelvaro/keys", "chown root /opt/qelvaro").
struct TrustFault {
    std::string path;
    std::string reason;  // "writable by others", "writable by group 1000", "owned by uid 1001"
    std::string fix;
};

// A root opened for its use. It is walked as the kernel resolves its path,
// but by the program: from "/", one entry at a time, each opened (openat,
// never following a link) in the folder already opened before it and
// looked at (fstat) through its own descriptor; a link is looked at as a
// link, then its target is walked the same way. What the walk ends on is
// the very file that is then read or loaded, through `fd`: a name changed
// after the check changes nothing.
struct OpenedRoot {
    enum class State {
        Opened,   // fd is the root
        Missing,  // an entry on the way does not exist: nothing is there, nothing is used
        Failed,   // an entry could not be opened (error), or the walk looped
    };
    State state = State::Missing;
    std::string path;  // as asked
    // The first fault met on the way. The walk goes on past it, since any
    // user but root uses a root it is warned of; root uses none with a fault.
    std::optional<TrustFault> fault;
    int error = 0;                   // Failed: the system's error
    bool missingBehindLink = false;  // Missing: the entry missing is where a link leads
    FileDescriptor fd;               // Opened: an O_PATH descriptor, to be reopened for use
    struct stat status {};           // Opened: of fd

    bool Opened() const { return state == State::Opened; }
    bool IsFolder() const { return Opened() && S_ISDIR(status.st_mode); }
    bool IsRegularFile() const { return Opened() && S_ISREG(status.st_mode); }
    // The root itself opened for reading (close-on-exec, without blocking):
    // a regular file, or a folder as fdopendir takes it; invalid with errno
    // set when it is neither or cannot be read.
    FileDescriptor OpenForReading() const;

    // The folders walked to the root, each with its descriptor; what
    // OpenTrustRootIn walks on from.
    struct Step {
        std::string path;
        std::shared_ptr<const FileDescriptor> fd;
    };
    std::vector<Step> chain;
};

// The absolute path's root opened for the effective user `user` (root,
// uid 0, is always trusted); a relative path starts at the current folder.
OpenedRoot OpenTrustRoot(const std::string& path, uid_t user);
// The entry `name` of an opened folder, walked on from it (a key file in
// its key folder). folder.path and name make its path.
OpenedRoot OpenTrustRootIn(const OpenedRoot& folder, const std::string& name, uid_t user);

// For tests: called with the path asked, once the root is opened and
// checked and before the caller uses it; the moment a racing user would
// change what the name leads to.
void SetTrustRootOpenedHook(void (*hook)(const std::string& path));

// The fault of the path's root for the effective user, as OpenTrustRoot
// finds it; nullopt when it is sound, and also when an entry on the way is
// missing or cannot be looked at: then nothing is there to be trusted, and
// nothing is used.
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
// The same for a root already opened.
std::optional<UntrustedRoot> UntrustedRootOf(const std::string& what, const OpenedRoot& root);

// Roots that fail are refused only when the program runs as root
// (geteuid() == 0), whose files no other user may touch; any other user is
// warned and goes on.
bool RefusesUntrustedRoots();
