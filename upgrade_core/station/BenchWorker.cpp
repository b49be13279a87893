#include "BenchWorker.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "HistoryDatabase.h"
#include "UpgradeRuns.h"
#include "WorkerLines.h"
#include "WorkerProcess.h"

namespace {

// The station reads every line whole: a short write is finished, and a
// station gone (EPIPE) leaves the session to its verdict all the same.
void WriteLine(int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

int RunBenchWorker(DeviceLibrary& library, EventLoop& loop, UpgradeSession::Settings settings, int notices, int lines) {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Its begun records go to the history as the session's do, and to the
    // station, which finishes the run should this process die.
    const auto write =
        settings.record ? settings.record : [](const HistoryRecord& record) { return RecordHistory(record); };
    settings.record = [write, lines](const HistoryRecord& record) {
        if (record.outcome == kBegunOutcome) WriteLine(lines, BegunLine(record));
        return write(record);
    };
    bool ending = false;
    const auto end = [&ending](int status) {
        if (ending) return;
        ending = true;
        QCoreApplication::exit(status);
    };
    std::unique_ptr<UpgradeSession> session;
    session = std::make_unique<UpgradeSession>(library, loop, std::move(settings), [&](const SessionEvent& event) {
        WriteLine(lines, WorkerLine(event, session && session->RestartWatched()));
        if (event.kind == SessionEvent::Kind::Verdict) loop.Post([&end] { end(0); });
    });

    LineSplitter splitter;
    QSocketNotifier readable(notices, QSocketNotifier::Read);
    const auto stop = [&] {
        // A download under way runs to its verdict, which ends the worker.
        if (session->RequestEnd()) end(0);
    };
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(notices, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (got <= 0) {
            readable.setEnabled(false);
            return stop();
        }
        for (const std::string& line : splitter.Add(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            const auto notice = ParseNoticeLine(line);
            if (!notice) continue;  // not the station's: ignored
            switch (*notice) {
                case WorkerNotice::Arrived:
                    session->Arrived();
                    break;
                case WorkerNotice::Removed:
                    session->Removed();
                    break;
                case WorkerNotice::Stop:
                    stop();
                    break;
            }
        }
    });
    session->Scan();
    int status = kWorkerUnseen;
    if (session->Shown()) status = QCoreApplication::exec();
    readable.setEnabled(false);
    session.reset();
    library.ReleaseDev();
    return status;
}
