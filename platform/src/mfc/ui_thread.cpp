// Calls onto the UI thread. A caller on another thread queues its work and
// waits; an eventfd wakes the UI thread's event loop, which runs the queued
// work and marks it done. The queue and the hand-back are guarded by a
// std::mutex, so each call's hand-over is an ordering both threads (and
// ThreadSanitizer) can see; nothing of the caller's crosses through Qt's
// event objects. The UI thread also serves calls from nested event loops
// (a message box), as SendMessage is served on Windows.
#include "platform/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

struct Call {
    const std::function<void()>* work;
    bool done = false;
};

class CallQueue {
public:
    // On the UI thread.
    CallQueue() : wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wakeup_ < 0) return;
        notifier_ = new QSocketNotifier(wakeup_, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { Serve(); });
    }

    bool ready() const { return notifier_ != nullptr; }

    // On any other thread: queue the work and wait until it has run.
    void Run(const std::function<void()>& work) {
        Call call{&work};
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(&call);
        }
        std::uint64_t one = 1;
        (void)!::write(wakeup_, &one, sizeof one);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return call.done; });
    }

private:
    void Serve() {
        std::uint64_t count;
        (void)!::read(wakeup_, &count, sizeof count);
        for (;;) {
            Call* call;
            {
                std::lock_guard lock(mutex_);
                if (calls_.empty()) return;
                call = calls_.front();
                calls_.pop_front();
            }
            (*call->work)();
            {
                std::lock_guard lock(mutex_);
                call->done = true;
            }
            done_.notify_all();
        }
    }

    int wakeup_;
    QPointer<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Call*> calls_;
};

std::atomic<CallQueue*> g_queue{nullptr};

}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app) return QThread::currentThread() == app->thread();
    // Before the application is made or after it is gone, the main thread
    // (the one that makes it) stands for the UI thread.
    return ::gettid() == ::getpid();
}

void PrepareUiThreadCalls() {
    if (!QCoreApplication::instance() || !IsUiThread() || g_queue.load()) return;
    // Lives as long as the process: callers may still be waiting on it.
    g_queue.store(new CallQueue);
}

bool RunOnUiThreadAndWait(const std::function<void()>& work) {
    if (IsUiThread()) {
        work();
        return true;
    }
    // No application, no UI thread to serve the call: a late worker must not
    // touch widgets from its own thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    CallQueue* queue = g_queue.load();
    if (queue && queue->ready()) {
        queue->Run(work);
        return true;
    }
    // No window was made yet: Qt's own blocking hand-over.
    QMetaObject::invokeMethod(
        app, [&work] { work(); }, Qt::BlockingQueuedConnection);
    return true;
}

}  // namespace platform
