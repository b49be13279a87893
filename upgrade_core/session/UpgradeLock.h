// One upgrade at a time per headset model on this machine, across processes
// and users: an exclusive advisory lock (flock) on
// /run/lock/qelvaro-<vid>-<pid>.lock, shared by the window and the command.
// A lock on one hidraw node would not cover the headset's other interface,
// so the lock names the configured vendor:product pair. The upgrade command
// holds it from the request to the end of the download; a Connect holds it
// while it writes its session start. Both only try it, never wait.
//
// Any user can create the file (/run/lock is world-writable) and flock works
// on a read-only descriptor, so a file created by another user serves too.
#pragma once

#include <cstdint>
#include <string>

// What the window shows (caption "Tip") when an UpgradeFW click meets another
// process's lock, and what the command prints then; the window's own Connect
// waits for the lock without a box.
inline constexpr const wchar_t* kUpgradeBusyText =
    L"Another program is upgrading the headset. Try again when it has finished.";

class UpgradeLock {
public:
    enum class State {
        Free,        // not taken (a default or released lock)
        Held,        // this object holds it
        Busy,        // another process holds it
        Unavailable  // the lock file cannot be opened: nothing to guard with
    };

    UpgradeLock() = default;
    UpgradeLock(UpgradeLock&& other) noexcept;
    UpgradeLock& operator=(UpgradeLock&& other) noexcept;
    UpgradeLock(const UpgradeLock&) = delete;
    UpgradeLock& operator=(const UpgradeLock&) = delete;
    ~UpgradeLock();

    // Tries to take the lock of vid:pid without waiting.
    static UpgradeLock TryTake(std::uint16_t vid, std::uint16_t pid);

    State state() const { return state_; }
    bool busy() const { return state_ == State::Busy; }
    void Release();

private:
    int fd_ = -1;
    State state_ = State::Free;
};

// The lock file of vid:pid, in lowercase hexadecimal: qelvaro-1a2b-3c4d.lock.
std::string UpgradeLockPath(std::uint16_t vid, std::uint16_t pid);
