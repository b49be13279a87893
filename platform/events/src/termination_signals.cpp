#include "platform/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>

namespace platform {
namespace {

constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler writes the signal's number into the pipe; a socket
// notifier, a child of the application, reads it from the event loop.
int g_signalPipe[2] = {-1, -1};
std::function<void(int)> g_handler;
QPointer<QSocketNotifier> g_notifier;

void NoteSignal(int signal) {
    const char number = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &number, 1);
}

void AnswerSignals() {
    char number;
    while (::read(g_signalPipe[0], &number, 1) == 1) {
        // A copy: the handler may start or end a watch of its own.
        const std::function<void(int)> handler = g_handler;
        if (handler) handler(number);
    }
}

}  // namespace

void WatchTerminationSignals(std::function<void(int signal)> handler) {
    g_handler = std::move(handler);
    if (!g_handler) {
        for (int signal : kWatched) std::signal(signal, SIG_DFL);
        delete g_notifier.data();
        return;
    }
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (!g_notifier) {
        g_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(g_notifier.data(), &QSocketNotifier::activated, [] { AnswerSignals(); });
    }
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kWatched) ::sigaction(signal, &action, nullptr);
}

}  // namespace platform
