/*
 * Runs one-shot timers and posted work on the thread that owns the loop. After and Cancel use
 * timers_ without a lock and so belong to that thread, while Post may come from others: it queues
 * the work under mutex_ and wakes the loop through an eventfd, whose notifier calls RunPosted.
 */
#include "QtEventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>()), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) return;  // Post then falls back to Qt's own queue
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, context_.get(), [this] { RunPosted(); });
}

// The timers are children of context_; work still queued is dropped.
QtEventLoop::~QtEventLoop() {
    // The notifier goes before the descriptor it watches is closed.
    wake_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

EventLoop::TimerId QtEventLoop::After(int ms, std::function<void()> fn) {
    const TimerId id = next_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, fn = std::move(fn)] {
        // Forgotten before it runs: fn may set a timer of its own.
        if (auto at = timers_.find(id); at != timers_.end()) {
            // Deleted later, as the timer is still emitting the signal that runs this function.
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
    if (wakeFd_ < 0) {
        QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void QtEventLoop::RunPosted() {
    // The counter is cleared before the queue is emptied, so a Post in between wakes the loop
    // again and no work is left waiting.
    std::uint64_t count;
    (void)!::read(wakeFd_, &count, sizeof count);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        // Called without the lock, so fn may itself Post.
        fn();
    }
}
