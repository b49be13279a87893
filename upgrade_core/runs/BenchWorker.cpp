#include "BenchWorker.h"

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>

#include "HistoryDatabase.h"
#include "UpgradeRuns.h"
#include "WorkerLines.h"
#include "WorkerProcess.h"
#include "platform/termination_signals.h"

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

// The station's settings: the first line on notices, read a byte at a
// time so that the notices after it stay in the pipe for the loop.
std::variant<WorkerSettings, std::string> ReadSettings(int notices) {
    std::string line;
    for (int waited = 0;;) {
        pollfd readable{notices, POLLIN, 0};
        constexpr int kPollMs = 100;
        const int ready = ::poll(&readable, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return std::string("the station's settings cannot be read");
        if (ready <= 0) {
            waited += kPollMs;
            if (waited >= kWorkerSettingsWaitMs) return std::string("the station gave no settings");
            continue;
        }
        char c = 0;
        const ssize_t got = ::read(notices, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return std::string("the station ended before it gave its settings");
        if (c == '\n') return ParseSettingsLine(line);
        if (line.size() > kWorkerLineLimit) return std::string("the station's settings are longer than a line may be");
        line += c;
    }
}

}  // namespace

// The session's phase by name, for the signs of life.
const char* PhaseName(const UpgradeSession& session) {
    if (session.RestartWatched()) return "restart-check";
    switch (session.CurrentPhase()) {
        case UpgradeSession::Phase::Idle:
            return "idle";
        case UpgradeSession::Phase::Settling:
            return "settling";
        case UpgradeSession::Phase::Scanning:
            return "scanning";
        case UpgradeSession::Phase::ConnectHeld:
            return "connect-held";
        case UpgradeSession::Phase::Connected:
            return "connected";
        case UpgradeSession::Phase::Downloading:
            break;
    }
    return "downloading";
}

int RunBenchWorker(DeviceLibrary& library, EventLoop& loop, const UnattendedOptions& own, const std::string& port,
                   int notices, int lines) {
    std::signal(SIGPIPE, SIG_IGN);
    WriteLine(lines, HelloLine());
    auto read = ReadSettings(notices);
    if (auto* problem = std::get_if<std::string>(&read)) {
        WriteLine(lines, RefusedLine(*problem));
        return kWorkerRefused;
    }
    WorkerSettings& given = std::get<WorkerSettings>(read);
    // The port it was started for is the one a process listing shows; a
    // station never hands another.
    if (given.port != port) {
        WriteLine(lines, RefusedLine("the station's settings name port " + given.port + ", this worker's is " + port));
        return kWorkerRefused;
    }
    UnattendedOptions options = given.options;
    options.id = own.id;
    options.programFolder = own.programFolder;
    options.console = own.console;
    Headset chosen;
    chosen.serial = given.serial;
    chosen.port = given.port;
    UpgradeSession::Settings settings =
        BenchWorkerSettings(options, chosen, given.identity, given.imageGiven ? kWorkerImageFd : -1);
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
        // A download under way, and its restart check, run to the verdict,
        // which ends the worker; before them, nothing more is started.
        if (session->UpgradeRunning() || session->RestartWatched()) return;
        if (session->RequestEnd()) end(0);
    };
    // The station passes its termination signals on; they were blocked until now.
    platform::WatchTerminationSignals([&stop](int) { stop(); });
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&watched, signal);
    ::sigprocmask(SIG_UNBLOCK, &watched, nullptr);
    // A sign of life each second, in every phase: the station ends a worker that falls silent.
    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout,
                     [&] { WriteLine(lines, AliveLine(PhaseName(*session), session->RestartWatched())); });
    alive.start(kWorkerAlivePeriodMs);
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
    alive.stop();
    platform::WatchTerminationSignals({});
    session.reset();
    library.ReleaseDev();
    return status;
}
