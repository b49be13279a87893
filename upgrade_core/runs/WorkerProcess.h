// One headset's worker as the station sees it: this very program started
// again (/proc/self/exe) with the worker's arguments, in a process group of
// its own (a Ctrl-C at the terminal is the station's to decide on, which
// passes it on with Signal), its termination signals blocked until it
// watches them, with
// the notices' pipe as its standard input, its lines' pipe as its standard
// output, the sealed image, when one is given, as descriptor 3, and no
// other descriptor of the station. Its lines come to the sink as they are
// read, on the loop's thread; its end, once its lines have ended and it has
// been reaped, as its wait status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "EventLoop.h"
#include "FileDescriptor.h"
#include "WorkerLines.h"

class QSocketNotifier;

// The descriptor the worker finds its image on.
inline constexpr int kWorkerImageFd = 3;
// A worker's exit status when its headset was not there for its scan.
inline constexpr int kWorkerUnseen = 2;
// And when it refused its station's settings (its line said why).
inline constexpr int kWorkerRefused = 3;
// How long a worker asked to end is given before it is killed.
inline constexpr int kWorkerEndGraceMs = 2000;

class WorkerProcess {
public:
    using LineSink = std::function<void(const WorkerReport&)>;
    using Ended = std::function<void(int waitStatus)>;

    // The worker started, or why it could not be.
    static std::variant<std::unique_ptr<WorkerProcess>, std::string> Start(const std::vector<std::string>& arguments,
                                                                           int imageFd, EventLoop& loop, LineSink sink,
                                                                           Ended ended);
    // A worker still running is asked to end by its notices' end, and
    // reaped; one that has not ended within kWorkerEndGraceMs is killed.
    // Its lines are no longer read.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // The session's settings, its first line.
    void Give(const WorkerSettings& settings);
    void Tell(WorkerNotice notice);
    // Asks a worker that has told its verdict to end now.
    void Terminate();
    // A termination signal to its process group (the station's own, passed on).
    void Signal(int signal);
    // Reads what it has written so far, before its silence is judged.
    void ReadPending() { ReadLines(); }
    // Ends a worker that stopped answering: SIGTERM, then SIGKILL after
    // kWorkerEndGraceMs unless it has ended.
    void Kill();

private:
    void Write(const std::string& line);
    WorkerProcess(pid_t pid, FileDescriptor notices, FileDescriptor lines, EventLoop& loop, LineSink sink, Ended ended);
    void ReadLines();
    void Reap();

    pid_t pid_;
    FileDescriptor notices_;
    FileDescriptor lines_;
    EventLoop& loop_;
    LineSink sink_;
    Ended ended_;
    LineSplitter splitter_;
    std::unique_ptr<QSocketNotifier> readable_;
    bool reaped_ = false;
    EventLoop::TimerId reapTimer_ = 0;
    EventLoop::TimerId killTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "the upgrade's worker was killed by signal 9 (Killed)", "... ended with
// status 3 before its verdict": a worker that ended without a verdict.
std::string WorkerEndText(int waitStatus);
