#include "QtEventLoop.h"

#include <QMetaObject>
#include <QTimer>

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() = default;  // the timers are children of context_

EventLoop::TimerId QtEventLoop::After(int ms, std::function<void()> fn) {
    const TimerId id = next_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, fn = std::move(fn)] {
        // Forgotten before it runs: fn may set a timer of its own.
        if (auto at = timers_.find(id); at != timers_.end()) {
            // Not a plain delete: the timer is still emitting, and the running closure, fn
            // included, belongs to its connection.
            at->second->deleteLater();
            timers_.erase(at);
        }
        fn();
    });
    timers_[id] = timer;
    timer->start(ms);
    return id;
}

void QtEventLoop::Cancel(TimerId id) {
    auto at = timers_.find(id);
    if (at == timers_.end()) return;
    at->second->stop();
    at->second->deleteLater();
    timers_.erase(at);
}

void QtEventLoop::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}
