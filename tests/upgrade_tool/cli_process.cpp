/*
 * Runs a command-line program from a temporary folder as a child process and gathers its output
 * and exit status for the test. The constructor forks onto a pseudo-terminal or onto pipes; after
 * that, ReadOnce moves arriving bytes into out_ and err_, and Reap collects the exit status.
 * ReadUntil and Wait drive both in slices of at most 50 ms, so output accumulates only while one
 * of them runs. A descriptor of -1 marks a stream that is closed or was not opened, and ended_
 * keeps the process from being waited for twice.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "headset_sim/headset.h"

namespace qelvaro_test {

namespace fs = std::filesystem;

CliProgramFolder::CliProgramFolder(const std::string& name) {
    // A writable copy, because mkdtemp replaces the X's in place.
    std::string pattern = kTemporaryFolder;
    root_ = ::mkdtemp(pattern.data());
    path_ = root_ / name;
    fs::create_directory(path_);
    const fs::path bin = std::getenv("QELVARO_BIN_DIR");
    fs::copy_file(bin / "qelvaro-cli", cli());
    fs::copy_file(bin / "libMurtelaHID.so", path_ / "libMurtelaHID.so");
    WriteConfiguration("[hidConnect]\nvid=1a2b\npid=3c4d\n");
}

CliProgramFolder::~CliProgramFolder() { fs::remove_all(root_); }

void CliProgramFolder::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CliProgramFolder::WriteConfiguration(const std::string& text) const {
    std::ofstream(path_ / "QelvaroConfig.ini") << text;
}

namespace {

// In the child: its environment, then the command. It holds the numbers of
// the listeners beside the test bed (another command's, the test's own), so
// that its own listener takes none of their device notices away.
// The status channel's object of the process with this id.
std::string ChannelObject(pid_t pid) {
    // For effective user 1000 and process 42 this gives "/MURTELA_EXE_HID.1000.42".
    return "/MURTELA_EXE_HID." + std::to_string(::geteuid()) + "." + std::to_string(pid);
}

[[noreturn]] void ExecCommand(const CliStart& start, std::vector<char*>& argv, const std::vector<int>& listeners) {
    headset_sim::hold_descriptors(listeners);
    if (start.foreignChannelOwner) {
        // The exec keeps this process's id, and so the channel's name.
        const int fd = ::shm_open(ChannelObject(::getpid()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        // The umask may have stripped bits from the mode given to shm_open, so fchmod sets 0666
        // again.
        if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::ftruncate(fd, 128) != 0 ||
            ::fchown(fd, *start.foreignChannelOwner, *start.foreignChannelOwner) != 0)
            ::_exit(127);
        ::close(fd);
    }
    for (const std::string& setting : start.environment) {
        // Only the first '=' splits: "A=b=c" sets A to "b=c".
        const std::size_t eq = setting.find('=');
        if (eq == std::string::npos)
            ::unsetenv(setting.c_str());
        else
            ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

CliProcess::CliProcess(const fs::path& program, const std::vector<std::string>& args, const CliStart& start)
    : foreignChannel_(start.foreignChannelOwner.has_value()) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers reach into argv's strings, so argv must stay unchanged until the fork.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const char* bed = std::getenv("UMOCKDEV_DIR");
    const std::vector<int> listeners = bed ? headset_sim::listener_descriptors(bed) : std::vector<int>();

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (start.terminal) {
        // The pseudo-terminal becomes the child's controlling terminal.
        int master = -1;
        winsize size{start.lines, start.columns, 0, 0};
        // Both output streams arrive through the one master, so errFd_ stays -1 and err_ empty.
        // The size is passed only when columns is above 0; lines alone has no effect.
        pid_ = ::forkpty(&master, nullptr, nullptr, start.columns > 0 ? &size : nullptr);
        if (pid_ == 0) ExecCommand(start, cargv, listeners);
        outFd_ = master;
        return;
    }
    const bool ownOutput = start.output.empty();
    // Close-on-exec keeps the child from holding the pipes' read ends, which would stop
    // CloseOutput from breaking its output pipe. The copies dup2 makes do not carry the flag and
    // survive the exec.
    if ((ownOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Not a session leader: a hidraw node (a pty in the test bed) must
        // not become its controlling terminal.
        if (ownOutput) {
            ::dup2(outPipe[1], STDOUT_FILENO);
        } else if (start.output == "-") {
            ::close(STDOUT_FILENO);
        } else {
            const int fd = ::open(start.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
        }
        ::dup2(errPipe[1], STDERR_FILENO);
        ExecCommand(start, cargv, listeners);
    }
    // The parent must drop its write ends, or its reads would never reach the end of the stream.
    if (ownOutput) {
        ::close(outPipe[1]);
        outFd_ = outPipe[0];
    }
    ::close(errPipe[1]);
    errFd_ = errPipe[0];
}

CliProcess::~CliProcess() {
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
    // The name is built from pid_, which stays set after the process has been reaped.
    if (foreignChannel_ && pid_ > 0) ::shm_unlink(ChannelObject(pid_).c_str());
}

bool CliProcess::ReadOnce(int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {outFd_, errFd_})
        if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    // Sleeping for the timeout keeps the callers' loops from spinning while the process runs on
    // with its streams closed.
    if (n == 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return false;
    }
    if (::poll(fds, n, timeoutMs) <= 0) return false;
    bool read = false;
    for (nfds_t i = 0; i < n; ++i) {
        // A pipe whose writer is gone can report POLLHUP without POLLIN; reading then returns 0
        // and closes the stream below.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        std::string& target = fds[i].fd == outFd_ ? out_ : err_;
        if (got > 0) {
            target.append(buffer, static_cast<std::size_t>(got));
            read = true;
        } else {
            // End of the stream (a pty reports EIO when the child is gone).
            ::close(fds[i].fd);
            (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
        }
    }
    return read;
}

// With block false this only polls, returning false while the child still runs.
bool CliProcess::Reap(bool block) {
    if (ended_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    ended_ = true;
    killedBySignal_ = WIFSIGNALED(status);
    // Death by SIGKILL (9) gives 137, as would a plain exit(137); killedBySignal_ tells them
    // apart.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool CliProcess::ReadUntil(const std::function<bool()>& condition, int limitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ReadOnce(50);
        // Giving up needs both streams closed and the process reaped, so the last check of the
        // condition sees all the output.
        if (outFd_ < 0 && errFd_ < 0 && Reap(false)) return condition();
    }
    return true;
}

int CliProcess::Wait(int limitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    // The process can end with output still in the pipe, so the loop goes on until both streams
    // have closed too.
    while (!Reap(false) || outFd_ >= 0 || errFd_ >= 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            Reap(true);
            return -1;
        }
        ReadOnce(50);
    }
    return status_;
}

void CliProcess::Signal(int signal) { ::kill(pid_, signal); }

void CliProcess::Type(const std::string& keys) {
    // The pseudo-terminal's master serves both ways: what is written to outFd_ reaches the child
    // as input. Once the stream is closed, nothing is typed.
    if (outFd_ >= 0 && ::write(outFd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "the keys could not be typed";
}

void CliProcess::CloseOutput() {
    if (outFd_ >= 0) ::close(outFd_);
    // Marks the stream closed, so that ReadOnce skips it and the destructor does not close the
    // number again.
    outFd_ = -1;
}

std::vector<std::string> CliProcess::OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_);
    // A last line without a newline still counts, and a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace qelvaro_test
