// After a successful download the headset restarts into its new firmware:
// it goes away and comes back. The watch follows one upgraded headset
// through the device notices and the listings the session takes, up to a
// time-out, and tells once what it saw. It writes nothing to any headset.
//
// The same headset is the one of the same identity, under the rule it is
// given (Headset::SameAs). A removal leaves it gone when the listing no longer holds it; one
// taken while its devices are still being removed may hold it yet, so the
// notice is kept and the next arrival counts as the return.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "EventLoop.h"
#include "Headset.h"
#include "Outcome.h"

class RestartWatch {
public:
    // The watch's end: the check (before, after, expected, time-out filled).
    // The watch may be destroyed from within it.
    using Ended = std::function<void(const RestartCheck&)>;
    // The headsets present now (nullopt: they cannot be listed).
    using Lister = std::function<std::optional<std::vector<Headset>>()>;

    // leftAlready: a removal during the download's last moments was the
    // restart's.
    // At the time-out, list tells whether it is gone (not back) or still
    // there (it did not restart), whatever notices came before.
    RestartWatch(EventLoop& loop, Headset upgraded, IdentityRule identity, std::optional<std::uint16_t> expected,
                 bool leftAlready, std::chrono::milliseconds timeout, Lister list, Ended ended);
    ~RestartWatch();
    RestartWatch(const RestartWatch&) = delete;
    RestartWatch& operator=(const RestartWatch&) = delete;

    // A removal notice, with the listing taken after it (nullopt: none could be taken).
    void Removed(const std::optional<std::vector<Headset>>& listing);
    void Arrived();
    // A listing after an arrival: the watch ends when the headset is back.
    void Listed(const std::vector<Headset>& headsets);

    // Whether it was seen gone: a later removal need not be looked at.
    bool Left() const { return left_; }

private:
    bool IsUpgraded(const Headset& headset) const;
    void End(RestartCheck check);

    EventLoop& loop_;
    const Headset upgraded_;
    const IdentityRule identity_;
    const std::optional<std::uint16_t> expected_;
    const std::chrono::milliseconds timeout_;
    Lister list_;
    Ended ended_;
    EventLoop::TimerId timer_ = 0;
    bool left_ = false;                 // it was seen gone
    bool removalNoticed_ = false;       // a removal came while it was listed still
    bool arrivedSinceRemoval_ = false;  // and an arrival after it
};
