// The thread a session lives on, as the session sees it: one-shot timers,
// work posted from other threads, and the time. The program's loop is Qt's
// (QtEventLoop); tests drive a fake with a clock of their own.
#pragma once

#include <chrono>
#include <functional>

class EventLoop {
public:
    using TimerId = int;
    using Clock = std::chrono::steady_clock;

    virtual ~EventLoop() = default;
    // Runs fn on the loop's thread once, ms milliseconds from now (0: as
    // soon as the loop runs). Loop thread only.
    virtual TimerId After(int ms, std::function<void()> fn) = 0;
    // A timer that has not fired yet never fires. Unknown ids are ignored.
    virtual void Cancel(TimerId id) = 0;
    // Runs fn on the loop's thread; from any thread.
    virtual void Post(std::function<void()> fn) = 0;
    virtual Clock::time_point Now() const = 0;
};
