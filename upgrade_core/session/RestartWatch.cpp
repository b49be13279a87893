/*
 * Decides how an upgraded headset's restart went from removal notices, arrivals and listings, with
 * one timer as the deadline. Removed and Arrived only move flags; Listed ends the watch when the
 * headset is back, and otherwise the timer does. Both go through End, which completes the check
 * and hands it to the callback.
 */
#include "RestartWatch.h"

#include <algorithm>

RestartWatch::RestartWatch(EventLoop& loop, Headset upgraded, IdentityRule identity,
                           std::optional<std::uint16_t> expected, bool leftAlready, std::chrono::milliseconds timeout,
                           Lister list, Ended ended)
    : loop_(loop),
      upgraded_(std::move(upgraded)),
      identity_(identity),
      expected_(expected),
      timeout_(timeout),
      list_(std::move(list)),
      ended_(std::move(ended)),
      left_(leftAlready) {
    timer_ = loop_.After(static_cast<int>(timeout_.count()), [this] {
        // The timer has fired, so its id is cleared and End does not cancel it.
        timer_ = 0;
        // A removal whose listing still held it, and no notice since: the
        // listing now tells whether it went.
        if (!left_ && list_) {
            // When no listing can be had, left_ stays false and the verdict is DidNotRestart.
            if (const auto now = list_())
                left_ = std::none_of(now->begin(), now->end(), [this](const Headset& h) { return IsUpgraded(h); });
        }
        RestartCheck check;
        check.kind = left_ ? RestartCheck::Kind::NotBack : RestartCheck::Kind::DidNotRestart;
        End(check);
    });
}

RestartWatch::~RestartWatch() {
    if (timer_) loop_.Cancel(timer_);
}

bool RestartWatch::IsUpgraded(const Headset& headset) const { return upgraded_.SameAs(headset, identity_); }

void RestartWatch::Removed(const std::optional<std::vector<Headset>>& listing) {
    if (left_) return;
    removalNoticed_ = true;
    if (listing &&
        std::none_of(listing->begin(), listing->end(), [this](const Headset& headset) { return IsUpgraded(headset); }))
        left_ = true;
}

void RestartWatch::Arrived() {
    if (removalNoticed_) arrivedSinceRemoval_ = true;
}

void RestartWatch::Listed(const std::vector<Headset>& headsets) {
    // A listed headset proves a return only if it was seen gone, or if a removal and then an
    // arrival were noticed; otherwise it may not have left yet.
    if (!left_ && !(removalNoticed_ && arrivedSinceRemoval_)) return;
    const auto back =
        std::find_if(headsets.begin(), headsets.end(), [this](const Headset& h) { return IsUpgraded(h); });
    if (back == headsets.end()) return;
    RestartCheck check;
    check.after = back->version;
    check.port = back->port;
    // Without an expected version, whatever version came back counts as Verified.
    check.kind =
        expected_ && *expected_ != check.after ? RestartCheck::Kind::VersionUnexpected : RestartCheck::Kind::Verified;
    End(check);
}

void RestartWatch::End(RestartCheck check) {
    if (timer_) loop_.Cancel(timer_);
    timer_ = 0;
    check.before = upgraded_.version;
    check.expected = expected_;
    check.timeoutSeconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
    // The session may destroy this watch from within: nothing of it is used after.
    const Ended ended = ended_;
    ended(check);
}
