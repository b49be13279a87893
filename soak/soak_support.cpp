/*
 * Starts child programs, polls for conditions, reads a process's figures from /proc and compares a
 * headset's data with the image. The caller owns each pid it gets from start and has to reap it;
 * alive does that as a side effect once the child has ended. Findings are texts in which empty
 * means right, so a check's result can go straight into add_wrong.
 */
#include "soak_support.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace soak {

namespace fs = std::filesystem;

pid_t start(const headset_sim::TestBed& bed, const std::vector<std::string>& command, int stdout_fd,
            const std::string& stderr_file) {
    // Built before the fork, so the child need not allocate for it. The first entry must be a
    // path, as execv does not search PATH.
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<int> listeners = bed.listener_descriptors();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Ends with the soak, also when the test bed aborts it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The copy made by dup2 does not inherit close-on-exec, so a pipe end opened with
        // O_CLOEXEC still serves as the program's output.
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        headset_sim::hold_descriptors(listeners);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "fault_soak: cannot start %s\n", argv[0]);
        // Leaves without running the exit handlers copied from the soak. The caller sees a failed
        // start only as exit status 127.
        _exit(127);
    }
    return child;
}

void add_wrong(std::string& wrong, const std::string& text) {
    if (!text.empty()) wrong += (wrong.empty() ? "" : "; ") + text;
}

// waitpid gives 0 only while the child runs. The first call after its end reaps it and drops the
// exit status, so a caller that needs the status must wait for the child itself.
bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    // Tested before the clock, so a condition that comes true during the last sleep still counts.
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Usage usage_of(pid_t pid) {
    Usage u;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++u.descriptors;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        // atoi and atol skip the blanks and stop at the unit: "VmRSS:   5120 kB" gives 5120. A
        // line that is missing leaves its figure at 0.
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::atol(line.c_str() + 6);
        if (line.rfind("RssAnon:", 0) == 0) u.anonymous_kib = std::atol(line.c_str() + 8);
    }
    return u;
}

void print_usage(const char* when, const Usage& u, const char* who) {
    std::printf("  %-7s %-14s descriptors %4d  threads %3d  resident %7.1f MiB, anonymous %6.1f MiB\n", who, when,
                u.descriptors, u.threads, u.rss_kib / 1024.0, u.anonymous_kib / 1024.0);
    std::fflush(stdout);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string check_received(const headset_sim::Headset& headset, Received expected, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> got = headset.image();
    // Compares only the length both have, so neither is read past its end.
    const bool prefix = got.size() <= image.size() + kBytesPerReport &&
                        std::equal(got.begin(), got.begin() + std::min(got.size(), image.size()), image.begin());
    switch (expected) {
        case Received::Nothing:
            return got.empty() ? "" : "the headset received data";
        case Received::Image: {
            // The last report may be filled up with zeros: an image of 100 bytes arrives as two
            // reports, 126 bytes with 26 of padding. A whole report more is wrong. The size test
            // also keeps the subtraction below from wrapping.
            const bool padding = got.size() >= image.size() &&
                                 std::all_of(got.begin() + image.size(), got.end(), [](uint8_t b) { return b == 0; });
            return prefix && padding && got.size() - image.size() < kBytesPerReport
                       ? ""
                       : "the headset did not receive the image byte for byte";
        }
        case Received::Prefix:
            return prefix && !got.empty() && got.size() < image.size()
                       ? ""
                       : "the headset did not receive a part of the image";
    }
    return "";
}

}  // namespace soak
