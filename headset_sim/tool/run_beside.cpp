#include "run_beside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace headset_sim {

namespace {

// Writes all of it; a reader that went away is not waited for.
void write_all(int fd, const char* data, std::size_t size) {
    // write may take only part: 1000 of 4096 bytes leaves 3096 for the next turn. After a lasting
    // error pass_output still goes on reading, so the child does not block on a full pipe.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Passes the child's output on as it comes and hands its lines over.
void pass_output(int from, int to, const Beside& beside) {
    // Holds the unfinished line between reads: "ab\ncd" and then "ef\n" give the lines "ab" and
    // "cdef".
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write_all(to, buffer, static_cast<std::size_t>(n));
        line.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = line.find('\n')) != std::string::npos; line.erase(0, newline + 1))
            beside.on_line(line.substr(0, newline));
    }
    if (!line.empty()) beside.on_line(line);
    if (beside.output_ended) beside.output_ended();
}

// The signals that end a program: the program beside the headset decides
// how it ends (a station finishes its download, tells its tally and writes
// its history), and the headset stays plugged until it has. One sent to
// this process alone (kill, a supervisor) is passed on; one the terminal
// sends reaches the whole foreground process group, the child too, and is
// not sent again. A signal ignored when the run starts stays ignored.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> g_child{0};       // 0: none to pass a signal on to
std::atomic<int> g_early_signal{0};  // sent before the child was there
std::atomic<int> g_passing{0};       // handlers between reading g_child and kill()
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void pass_signal_on(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    ++g_passing;
    if (const pid_t child = g_child.load(); child <= 0)
        g_early_signal = signal;  // whoever sent it, the child was not there to get it
    else if (info == nullptr || info->si_code != SI_KERNEL)
        kill(child, signal);
    --g_passing;
    errno = saved;
}

class EndingSignalsPassedOn {
public:
    EndingSignalsPassedOn() {
        struct sigaction action {};
        action.sa_sigaction = pass_signal_on;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    ~EndingSignalsPassedOn() { restore(); }
    EndingSignalsPassedOn(const EndingSignalsPassedOn&) = delete;
    EndingSignalsPassedOn& operator=(const EndingSignalsPassedOn&) = delete;

    // The signals as they were (in the child, before it becomes the program).
    void restore() const {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &old_[i], nullptr);
    }

    void child_started(pid_t child) {
        g_child = child;
        if (const int early = g_early_signal.exchange(0)) kill(child, early);
    }
    // Once the child has ended, before it is reaped: no handler may still
    // be about to signal its pid, which then goes back to the system.
    void child_ended() {
        g_child = 0;
        while (g_passing.load() != 0) std::this_thread::yield();
    }

private:
    struct sigaction old_[std::size(kEndingSignals)]{};
};

}  // namespace

int run_beside(const std::vector<std::string>& command, const Beside& beside) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int console = -1;
    if (!beside.console_file.empty()) {
        console = open(beside.console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (console < 0) {
            std::fprintf(stderr, "murtela-headset-sim: cannot write %s\n", beside.console_file.c_str());
            return 127;
        }
    }
    int output[2] = {-1, -1};
    if (beside.on_line && pipe2(output, O_CLOEXEC) != 0) return 127;
    std::fflush(nullptr);
    EndingSignalsPassedOn passed_on;
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        passed_on.restore();
        const int out = beside.on_line ? output[1] : console;
        if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(127);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "murtela-headset-sim: cannot start %s\n", argv[0]);
        _exit(127);
    }
    passed_on.child_started(child);
    std::thread passing;
    if (beside.on_line) {
        close(output[1]);
        passing = std::thread(pass_output, output[0], console >= 0 ? console : STDOUT_FILENO, std::cref(beside));
    }
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;  // the child ended and is not reaped yet: its pid is still its own
    std::thread alongside;
    if (beside.alongside) {
        alongside = std::thread([&] {
            if (beside.alongside()) return;
            std::unique_lock lock(mutex);
            if (!ended) kill(child, SIGTERM);
            if (!ended_signal.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) kill(child, SIGKILL);
        });
    }
    // Only an interrupted wait is tried again: any other failure (ECHILD when
    // SIGCHLD is ignored and the child was reaped by the system) would repeat
    // for ever. The child is waited for without reaping it first, so that
    // a stop never signals a pid that went on to another process.
    siginfo_t info{};
    int waited;
    do {
        waited = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    const int wait_error = errno;
    passed_on.child_ended();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    ended_signal.notify_all();
    if (alongside.joinable()) alongside.join();
    int status = 0;
    if (waited == 0) {
        pid_t reaped;
        do {
            reaped = waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
    }
    if (passing.joinable()) {
        passing.join();
        close(output[0]);
    }
    if (console >= 0) close(console);
    if (waited < 0) {
        std::fprintf(stderr, "murtela-headset-sim: cannot learn how %s ended: %s\n", argv[0],
                     std::strerror(wait_error));
        return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool holds_image(const Headset& headset, const std::string& image_path) {
    std::ifstream file(image_path, std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> received = headset.image();
    const bool same_bytes =
        received.size() >= expected.size() && std::equal(expected.begin(), expected.end(), received.begin());
    const bool zero_padding =
        same_bytes && std::all_of(received.begin() + expected.size(), received.end(), [](uint8_t b) { return b == 0; });
    return !expected.empty() && same_bytes && zero_padding && received.size() - expected.size() < 63;
}

bool verify_image(const Headset& headset, const std::string& image_path) {
    std::error_code error;
    const auto expected = std::filesystem::file_size(image_path, error);
    const std::size_t received = headset.image().size();
    const bool ok = holds_image(headset, image_path);
    std::fprintf(stderr, "Headset received %zu bytes in %zu data reports for an image of %zu bytes: %s\n", received,
                 received / 63, error ? std::size_t{0} : static_cast<std::size_t>(expected),
                 ok ? "byte for byte" : "MISMATCH");
    return ok;
}

}  // namespace headset_sim
