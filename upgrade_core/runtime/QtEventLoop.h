// The session's loop on Qt Core: the window's UI thread, or the command's
// main thread under a QCoreApplication. Lives on the thread it is made on.
#pragma once

#include <QObject>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "EventLoop.h"

class QSocketNotifier;
class QTimer;

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    TimerId After(int ms, std::function<void()> fn) override;
    void Cancel(TimerId id) override;
    // Queued under our own lock and announced through an eventfd that the
    // loop watches: a hand-over between threads that every sanitizer sees.
    void Post(std::function<void()> fn) override;
    Clock::time_point Now() const override { return Clock::now(); }

private:
    void RunPosted();

    std::unique_ptr<QObject> context_;  // parent of the timers
    std::map<TimerId, QTimer*> timers_;
    TimerId next_ = 1;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};
