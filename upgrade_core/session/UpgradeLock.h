// One upgrade at a time per headset, across processes and users: an
// exclusive advisory lock (flock) on every hidraw node of the headset's USB
// device, all its interfaces, shared by the window and the command. The
// upgrade holds it from the request to the end of the download; a Connect
// holds it while it writes its session start. Both only try it, never wait.
//
// Only who can open the headset's nodes can take the lock, so nobody who
// could not upgrade the headset can take, block or skip it; two headsets
// have two locks. Each node is opened without waiting and must be a
// character device. The nodes are taken in the
// order of their paths, so two programs that want the same headset never
// hold one node each. The lock goes with the nodes: a headset that restarts
// comes back with nodes nobody holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Headset.h"
#include "Outcome.h"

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
        Busy,        // another process holds a node of the headset
        Unavailable  // a node cannot be opened or locked for another reason (problem says which, why)
    };

    UpgradeLock() = default;
    UpgradeLock(UpgradeLock&& other) noexcept;
    UpgradeLock& operator=(UpgradeLock&& other) noexcept;
    UpgradeLock(const UpgradeLock&) = delete;
    UpgradeLock& operator=(const UpgradeLock&) = delete;
    ~UpgradeLock();

    // Tries to take the lock of these headsets' nodes, all or none, without
    // waiting. No node at all: Held, with nothing to guard.
    static UpgradeLock TryTake(const std::vector<Headset>& headsets);
    // The lock of what a session's next call to the library can reach: the
    // headset it shows, or, with none shown, every one of listed that this
    // user can open (the library takes one of them).
    static UpgradeLock TryTakeFor(const std::optional<Headset>& shown,
                                  const std::optional<std::vector<Headset>>& listed);

    State state() const { return state_; }
    bool busy() const { return state_ == State::Busy; }
    bool refused() const { return state_ == State::Busy || state_ == State::Unavailable; }
    // Unavailable: "/dev/hidraw3 is not a character device", "/dev/hidraw3: Input/output error".
    const std::string& problem() const { return problem_; }
    // The verdict of an upgrade that meets a lock it cannot take: lock-busy,
    // or lock-unavailable with the problem.
    Outcome Refusal() const;
    void Release();

private:
    // Closes every node taken and leaves the lock in state.
    void End(State state, std::string problem);

    std::vector<int> fds_;
    State state_ = State::Free;
    std::string problem_;
};
