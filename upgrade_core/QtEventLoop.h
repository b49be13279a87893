// The session's loop on Qt Core: the window's UI thread, or the command's
// main thread under a QCoreApplication. Lives on the thread it is made on.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "EventLoop.h"

class QTimer;

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    TimerId After(int ms, std::function<void()> fn) override;
    void Cancel(TimerId id) override;
    void Post(std::function<void()> fn) override;
    Clock::time_point Now() const override { return Clock::now(); }

private:
    // Posted work goes through this object's queue on its thread; its
    // destruction drops work still queued.
    std::unique_ptr<QObject> context_;
    std::map<TimerId, QTimer*> timers_;
    TimerId next_ = 1;
};
