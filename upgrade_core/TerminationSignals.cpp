/*
 * A caught signal writes its number as one byte into a pipe, and a QSocketNotifier on the read end
 * calls the handler from the event loop, because a signal handler may do little more than write.
 */
#include "TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <memory>

namespace {

int g_signalPipe[2] = {-1, -1};
std::function<void(int)> g_handler;
std::unique_ptr<QSocketNotifier> g_notifier;

void NoteSignal(int signal) {
    const char number = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &number, 1);
}

}  // namespace

void WatchTerminationSignalsOnLoop(std::function<void(int)> handler) {
    g_handler = std::move(handler);
    const int watched[] = {SIGTERM, SIGINT, SIGHUP};
    if (!g_handler) {
        for (int signal : watched) std::signal(signal, SIG_DFL);
        g_notifier.reset();
        return;
    }
    // The pipe is made once and kept for later watches. O_NONBLOCK ends the read loop when the
    // pipe is empty and keeps NoteSignal from hanging when it is full.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!g_notifier) {
        g_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(g_notifier.get(), &QSocketNotifier::activated, [] {
            char number;
            while (::read(g_signalPipe[0], &number, 1) == 1)
                if (g_handler) g_handler(number);
        });
    }
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : watched) ::sigaction(signal, &action, nullptr);
}
