/*
 * Keeps actions in a map ordered by time, which at() fills and a single thread empties, sleeping
 * until the earliest is due or a new one arrives.
 */
#include "scheduler.h"

namespace headset_sim {

Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // What is left runs now, in order, so that no host call stays unanswered.
    for (auto& [when, action] : due_) action();
}

void Scheduler::at(Clock::time_point when, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        due_.emplace(when, std::move(action));
    }
    wake_.notify_all();
}

void Scheduler::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        if (first->first > Clock::now()) {
            wake_.wait_until(lock, first->first);
            continue;
        }
        auto action = std::move(first->second);
        due_.erase(first);
        // The action runs without the lock, so it may call at() itself; its entry is already
        // erased and cannot run twice.
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace headset_sim
