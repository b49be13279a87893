#include "WorkerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace {

constexpr int kReapPeriodMs = 10;

// A copy of fd above the descriptors the worker is given, so that moving
// them into place never overwrites one of them.
FileDescriptor Above(int fd) { return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 10)); }

}  // namespace

std::variant<std::unique_ptr<WorkerProcess>, std::string> WorkerProcess::Start(
    const std::vector<std::string>& arguments, int imageFd, EventLoop& loop, LineSink sink, Ended ended) {
    int notices[2], lines[2];
    if (::pipe2(notices, O_CLOEXEC) != 0) return std::string("no pipe for a worker: ") + std::strerror(errno);
    FileDescriptor noticeRead(notices[0]), noticeWrite(notices[1]);
    if (::pipe2(lines, O_CLOEXEC) != 0) return std::string("no pipe for a worker: ") + std::strerror(errno);
    FileDescriptor lineRead(lines[0]), lineWrite(lines[1]);
    // Without an image given the worker opens the headset's file itself.
    const FileDescriptor in = Above(noticeRead.Get()), out = Above(lineWrite.Get());
    const FileDescriptor image = imageFd >= 0 ? Above(imageFd) : FileDescriptor();
    if (!in.Valid() || !out.Valid() || (imageFd >= 0 && !image.Valid()))
        return std::string("no descriptor for a worker: ") + std::strerror(errno);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.Get(), STDOUT_FILENO);
    if (image.Valid()) posix_spawn_file_actions_adddup2(&actions, image.Get(), kWorkerImageFd);
    // Whatever the station holds open without close-on-exec stays its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, image.Valid() ? kWorkerImageFd + 1 : kWorkerImageFd);
    sigset_t blocked, defaults;
    sigemptyset(&blocked);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    // A stop passed on before the worker watches for it waits for the watch
    // rather than ending the worker at once.
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&blocked, signal);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::string("the worker cannot be started: ") + std::strerror(error);
    ::fcntl(noticeWrite.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(lineRead.Get(), F_SETFL, O_NONBLOCK);
    return std::unique_ptr<WorkerProcess>(
        new WorkerProcess(pid, std::move(noticeWrite), std::move(lineRead), loop, std::move(sink), std::move(ended)));
}

WorkerProcess::WorkerProcess(pid_t pid, FileDescriptor notices, FileDescriptor lines, EventLoop& loop, LineSink sink,
                             Ended ended)
    : pid_(pid),
      notices_(std::move(notices)),
      lines_(std::move(lines)),
      loop_(loop),
      sink_(std::move(sink)),
      ended_(std::move(ended)),
      readable_(std::make_unique<QSocketNotifier>(lines_.Get(), QSocketNotifier::Read)) {
    QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] { ReadLines(); });
}

WorkerProcess::~WorkerProcess() {
    *alive_ = false;
    if (reapTimer_) loop_.Cancel(reapTimer_);
    if (killTimer_) loop_.Cancel(killTimer_);
    readable_.reset();
    // Its notices end: a worker whose download runs finishes it, and ends.
    notices_ = FileDescriptor();
    lines_ = FileDescriptor();
    if (reaped_) return;
    // None is left behind: one that does not end (stopped, hung) is killed.
    for (int waited = 0; waited < kWorkerEndGraceMs; waited += kReapPeriodMs) {
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;
        ::usleep(kReapPeriodMs * 1000);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void WorkerProcess::Give(const WorkerSettings& settings) { Write(SettingsLine(settings)); }

void WorkerProcess::Tell(WorkerNotice notice) { Write(NoticeLine(notice)); }

void WorkerProcess::Write(const std::string& line) {
    if (!notices_.Valid()) return;
    // A worker that does not read its notices loses them rather than
    // holding the station up.
    if (::write(notices_.Get(), line.data(), line.size()) < 0 && errno == EPIPE) notices_ = FileDescriptor();
}

void WorkerProcess::Terminate() {
    if (!reaped_) ::kill(pid_, SIGTERM);
}

void WorkerProcess::Signal(int signal) {
    if (!reaped_) ::kill(-pid_, signal);
}

void WorkerProcess::Kill() {
    if (reaped_ || killTimer_) return;
    // No SIGCONT: one that was stopped stays so until it is killed, and
    // writes no verdict of its own beside the one its silence gave.
    ::kill(-pid_, SIGTERM);
    killTimer_ = loop_.After(kWorkerEndGraceMs, [this] {
        killTimer_ = 0;
        if (!reaped_) ::kill(-pid_, SIGKILL);
    });
}

void WorkerProcess::ReadLines() {
    if (!readable_->isEnabled()) return;  // its end was read
    const std::weak_ptr<bool> alive = alive_;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(lines_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0) break;  // its end (or a broken pipe): it is reaped next
        for (const std::string& line : splitter_.Add(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            if (const auto report = ParseWorkerLine(line)) sink_(*report);
            if (!alive.lock()) return;
        }
    }
    readable_->setEnabled(false);
    Reap();
}

void WorkerProcess::Reap() {
    reapTimer_ = 0;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) {
        // Its output has ended a moment before the process.
        reapTimer_ = loop_.After(kReapPeriodMs, [this] { Reap(); });
        return;
    }
    reaped_ = true;
    if (killTimer_) loop_.Cancel(std::exchange(killTimer_, 0));
    if (got < 0) status = 0;
    ended_(status);
}

std::string WorkerEndText(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = ::sigdescr_np(signal);
        return "the upgrade's worker was killed by signal " + std::to_string(signal) + " (" +
               (name ? name : "unknown") + ")";
    }
    return "the upgrade's worker ended with status " + std::to_string(WEXITSTATUS(waitStatus)) + " before its verdict";
}
