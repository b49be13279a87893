#include "platform/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThreadAndWait(const std::function<void()>& work) {
    if (IsUiThread()) {
        work();
        return;
    }
    // Queued to the application object, which lives on the UI thread; the
    // caller sleeps until the UI thread has run it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

}  // namespace platform
