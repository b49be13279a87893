// Runs actions at chosen times on one thread of its own. The umockdev
// handlers must never block, so everything late (paced completions,
// flow-control resumes) is handed to this thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace headset_sim {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;

    Scheduler();
    ~Scheduler();  // runs what is left at once
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void at(Clock::time_point when, std::function<void()> action);
    void after(std::chrono::microseconds delay, std::function<void()> action) {
        at(Clock::now() + delay, std::move(action));
    }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> due_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace headset_sim
