// The fault soak: a long-lived qelvaro window (offscreen) beside the
// simulated headset, as on a user's desk, while qelvaro-cli upgrades run one
// fault scenario after another. Each cycle checks the command's exit status
// and what the headset received; the whole run checks that the window never
// wrote its session start into another's download, connected again after
// every re-plug and never died. The window's open descriptors, threads and
// resident memory are printed every 25 cycles and at the end. Then, beside
// the window, qelvaro-cli station --parallel P upgrades the soak's headset
// and bench headsets (one per ten cycles, at least three), up to P at once,
// each pulled as soon as it is done and the next plugged in its place,
// with its own figures at its start, after its first headset and at its
// end. A run with figures, not a timed test.
//
//   fault_soak --folder PROGRAM_FOLDER [--station HEADSETS] [--parallel P] [CYCLES]
//
// HEADSETS: the station phase's bench headsets in place of one per ten
// cycles. P: 1 to 32, default 4; 1 upgrades one after another in the
// station's own process.
// PROGRAM_FOLDER holds qelvaro, qelvaro-cli, libMurtelaHID.so, the
// configuration (vid 1a2b, pid 50ac: ids of its own, so that the machine's
// upgrade lock is not shared with tests that run at the same time) and the
// image "Model 7.bin". Exit status 0 when every cycle gave the right result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_kinds.h"
#include "headset_sim/headset.h"

namespace {

using namespace headset_sim;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t kVendorId = 0x1a2b;
constexpr uint16_t kProductId = 0x50ac;
constexpr std::size_t kCommandInterface = 0;  // Config's default interfaces: 0x55, then 0x41
constexpr int kBytesPerReport = 63;
constexpr int kFaultAfterReports = 800;  // unplug or stall part-way through the image
constexpr int kCheckpointCycles = 25;
// Generous limits against a hang, never timings that a slow machine misses.
constexpr auto kCommandLimit = std::chrono::seconds(120);
constexpr auto kConnectLimit = std::chrono::seconds(60);
constexpr auto kReplugLimit = std::chrono::seconds(15);
// The station phase's headsets upgraded at once, and qelvaro-cli station
// --parallel's most.
constexpr int kDefaultParallel = 4;
constexpr int kMostParallel = 32;

// qelvaro-cli's exit statuses.
constexpr int kStatusSuccess = 0;
constexpr int kStatusFailed = 1;

enum class Received { Image, Prefix, Nothing };

struct Scenario {
    const char* name;
    std::function<void(Script&)> fault;  // applied to the well-behaved script
    bool runs_upgrade;
    int status;         // the command's exit status
    Received received;  // what the headset must hold afterwards
    bool replug_after;  // the headset was pulled out: plug it in again
    bool notice_burst;  // unrelated devices come and go during the download
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> list = {
        {"full upgrade", [](Script&) {}, true, kStatusSuccess, Received::Image, false, false},
        {"unplug mid-download", [](Script& s) { s.unplug_after_reports = kFaultAfterReports; }, true, kStatusFailed,
         Received::Prefix, true, false},
        {"refusal", [](Script& s) { s.answer = Answer::Refuse; }, true, kStatusFailed, Received::Nothing, false, false},
        {"no result", [](Script& s) { s.result = Result::None; }, true, kStatusFailed, Received::Image, false, false},
        {"write failures",
         [](Script& s) {
             s.failing_data_writes = {10, 11, 12};
         },
         true, kStatusSuccess, Received::Image, false, false},
        {"flow-control stall",
         [](Script& s) {
             s.pauses = {{kFaultAfterReports, std::chrono::milliseconds(-1)}};
         },
         true, kStatusFailed, Received::Prefix, false, false},
        // A pause keeps the download going while the window handles the
        // notices (it waits 500 ms on each arrival).
        {"burst of device notices",
         [](Script& s) {
             s.pauses = {{100, std::chrono::milliseconds(3000)}};
         },
         true, kStatusSuccess, Received::Image, false, true},
        {"plug and unplug, no upgrade", [](Script&) {}, false, 0, Received::Nothing, true, false},
    };
    return list;
}

bool is_session_start(const Report& r) { return r.size() > 1 && r[0] == 0x55 && r[1] == 0x57; }
bool is_update_request(const Report& r) { return r.size() > 1 && r[0] == 0x55 && r[1] == 0x55; }

int count_session_starts(const Headset& headset) {
    const auto reports = headset.received(kCommandInterface);
    return static_cast<int>(std::count_if(reports.begin(), reports.end(), is_session_start));
}

// A child beside the headset: it inherits the test bed through the
// environment. It stays in this session (a session leader would take a
// headset node as its controlling terminal and get SIGHUP on an unplug).
// It holds the descriptor numbers of the listeners already there (the
// window's): under the test bed a command's listener on the window's number
// would take the window's device notices away for good.
pid_t start(const TestBed& bed, const std::vector<std::string>& command, int stdout_fd,
            const std::string& stderr_file) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::vector<int> listeners = bed.listener_descriptors();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Ends with the soak, also when the test bed aborts it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        hold_descriptors(listeners);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "fault_soak: cannot start %s\n", argv[0]);
        _exit(127);
    }
    return child;
}

// Adds one finding to a cycle's "; "-separated list of what went wrong.
void add_wrong(std::string& wrong, const std::string& text) {
    if (!text.empty()) wrong += (wrong.empty() ? "" : "; ") + text;
}

bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Usage {
    int descriptors = 0;
    int threads = 0;
    long rss_kib = 0;
};

Usage usage_of(pid_t pid) {
    Usage u;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++u.descriptors;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::atol(line.c_str() + 6);
    }
    return u;
}

void print_usage(const char* when, const Usage& u, const char* who) {
    std::printf("  %-7s %-14s descriptors %4d  threads %3d  resident %7.1f MiB\n", who, when, u.descriptors, u.threads,
                u.rss_kib / 1024.0);
    std::fflush(stdout);
}

void print_usage(const char* when, pid_t pid) { print_usage(when, usage_of(pid), "window"); }

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the headset holds against what the scenario must leave there.
std::string check_received(const Headset& headset, Received expected, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> got = headset.image();
    const bool prefix = got.size() <= image.size() + kBytesPerReport &&
                        std::equal(got.begin(), got.begin() + std::min(got.size(), image.size()), image.begin());
    switch (expected) {
        case Received::Nothing:
            return got.empty() ? "" : "the headset received data";
        case Received::Image: {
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

class Soak {
public:
    Soak(const fs::path& folder, TestBed& bed, Headset& headset)
        : folder_(folder), bed_(bed), headset_(headset), image_(read_file(folder / "Model 7.bin")) {}

    bool start_window() {
        const int console = open((folder_ / "window-console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The library's console text on standard output, into the soak's file.
        window_ = start(bed_, {(folder_ / "qelvaro").string(), "--console", "-"}, console,
                        (folder_ / "window-errors.txt").string());
        close(console);
        return wait_for([&] { return count_session_starts(headset_) > 0 || !alive(window_); }, kConnectLimit) &&
               alive(window_);
    }

    // One cycle; an empty text when everything was as the scenario says.
    std::string cycle(int number, const Scenario& scenario) {
        Script script = base_script_;
        scenario.fault(script);
        headset_.script(script);
        headset_.clear_received();

        std::string wrong;
        if (scenario.runs_upgrade) wrong = run_upgrade(number, scenario);
        if (scenario.replug_after) {
            if (!scenario.runs_upgrade) {
                headset_.unplug();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            // Unplugged by the scenario (wait for it), or above.
            wait_for([&] { return !headset_.plugged(); }, kConnectLimit);
            const int before = count_session_starts(headset_);
            headset_.replug();
            // The window connects again by itself when the headset returns.
            if (!wait_for([&] { return count_session_starts(headset_) > before || !alive(window_); }, kReplugLimit))
                add_wrong(wrong, "the window did not connect after the re-plug");
        }
        if (!alive(window_)) add_wrong(wrong, "the window died");
        return wrong;
    }

    pid_t window() const { return window_; }

    void stop_window() {
        kill(window_, SIGTERM);
        int status = 0;
        if (!wait_for([&] { return waitpid(window_, &status, WNOHANG) != 0; }, std::chrono::seconds(30))) {
            kill(window_, SIGKILL);
            waitpid(window_, &status, 0);
        }
    }

    void set_base_script(const Script& s) { base_script_ = s; }

private:
    // Runs qelvaro-cli upgrade --json and watches the headset while it runs:
    // from the update request until the image is complete, no session start
    // may reach the headset (the window must hold back). After that the
    // command itself may connect again, for an arrival it held back.
    std::string run_upgrade(int number, const Scenario& scenario) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return "cannot make a pipe";
        const fs::path console = folder_ / "cli-console.txt";
        const pid_t cli =
            start(bed_, {(folder_ / "qelvaro-cli").string(), "upgrade", "--json", "--console", console.string()},
                  out[1], (folder_ / "cli-errors.txt").string());
        close(out[1]);

        std::string output;
        bool request_seen = false, burst_done = false, intruder = false;
        std::size_t checked = 0;
        const auto limit = Clock::now() + kCommandLimit;
        int status = -1;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buffer[4096];
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
            }
            // Session starts after the update request, while the image is incomplete.
            const auto reports = headset_.received(kCommandInterface);
            const bool image_complete = headset_.image().size() >= image_.size();
            for (; checked < reports.size(); ++checked) {
                if (is_update_request(reports[checked])) request_seen = true;
                if (request_seen && !image_complete && is_session_start(reports[checked])) intruder = true;
            }
            if (scenario.notice_burst && request_seen && !burst_done) {
                notice_burst();
                burst_done = true;
            }
            int raw = 0;
            if (waitpid(cli, &raw, WNOHANG) == cli) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (Clock::now() > limit) {
                kill(cli, SIGKILL);
                waitpid(cli, &raw, 0);
                close(out[0]);
                return "qelvaro-cli did not end within its limit";
            }
        }
        close(out[0]);

        std::string wrong;
        if (status != scenario.status)
            add_wrong(wrong, "exit status " + std::to_string(status) + ", expected " + std::to_string(scenario.status));
        add_wrong(wrong, check_received(headset_, scenario.received, image_));
        if (intruder) add_wrong(wrong, "a session start reached the headset during the download");
        if (scenario.notice_burst && !burst_done) add_wrong(wrong, "the download never started, no notices sent");
        if (!wrong.empty()) {
            // Keep the command's output of a wrong cycle for a look afterwards.
            std::ofstream(folder_ / ("cycle-" + std::to_string(number) + "-output.txt")) << output;
        }
        return wrong;
    }

    // Four unrelated USB devices plugged in and pulled out again, 50 ms
    // apart. The test bed hands each notice to every listener through a
    // datagram socket whose queue holds ten, and ends this process when one
    // is full: a window that waits 500 ms on an arrival must not meet more.
    void notice_burst() {
        std::vector<std::string> devices;
        for (int i = 0; i < 4; ++i) {
            devices.push_back(bed_.add_other_usb_device("Soak Stick " + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const auto& d : devices) {
            bed_.remove_device(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    fs::path folder_;
    TestBed& bed_;
    Headset& headset_;
    std::vector<uint8_t> image_;
    Script base_script_;
    pid_t window_ = -1;
};

// The station's standard output as read so far. Each headset's lines are
// looked for wherever they are: downloads under way at once end in any
// order, so no wait may skip the text another headset's wait passed over.
class StationOutput {
public:
    explicit StationOutput(int fd) : fd_(fd) {}
    ~StationOutput() { close(fd_); }
    StationOutput(const StationOutput&) = delete;
    StationOutput& operator=(const StationOutput&) = delete;

    // Takes what the station wrote within wait_ms.
    void read_some(int wait_ms) {
        if (ended_) return;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0)
            text_.append(buffer, static_cast<std::size_t>(n));
        else
            ended_ = true;
    }
    // Where text starts at or after from; npos while it is not there.
    std::size_t find(const std::string& text, std::size_t from = 0) const { return text_.find(text, from); }
    // The same, read for until the limit; npos when it never came.
    std::size_t wait_for(const std::string& text, std::size_t from = 0) {
        const auto limit = Clock::now() + kCommandLimit;
        for (;;) {
            if (const std::size_t at = find(text, from); at != std::string::npos) return at;
            if (ended_ || Clock::now() > limit) return std::string::npos;
            read_some(50);
        }
    }
    const std::string& text() const { return text_; }

private:
    int fd_;
    std::string text_;
    bool ended_ = false;
};

// The processes whose parent is pid, zombies too: a worker the station did
// not reap is left behind as much as one still running.
int children_of(pid_t pid) {
    int children = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
        const std::size_t name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) == 2 && parent == pid) ++children;
    }
    return children;
}

// The station phase, beside the window: qelvaro-cli station --parallel P
// takes the soak's headset alone, then bench headsets plugged in up to P at
// once, each pulled out as soon as the station has told it done, and the
// next plugged in its place. Each must receive the image byte for byte with
// one upgrade request; the station must end on SIGTERM with status 0 and
// its tally, and leave no worker behind. Its descriptors, threads and
// memory are printed at its start, after its first headset and at the end,
// and its descriptors told apart into the test bed's and its own: its own
// must be as many at the end as after its first headset (the test bed's
// grow with what the preload keeps; one at a time, its first upgrade
// starts, once, the system bus client's thread and its eventfd, which ask
// logind to hold off sleep during each download; with workers, each
// worker's pipes close with its end).
class StationPhase {
public:
    StationPhase(const fs::path& folder, TestBed& bed, const Config& config, std::vector<uint8_t> image, int parallel)
        : folder_(folder), bed_(bed), config_(config), image_(std::move(image)), parallel_(parallel) {}

    // The number of wrong headsets and findings.
    int run(Headset& soaked, int rounds) {
        soaked.script(config_.script);  // well-behaved again after the last fault
        // Before the station starts: it takes the headset at once.
        soaked.clear_received();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return 1;
        station_ = start(bed_, {(folder_ / "qelvaro-cli").string(), "station", "--parallel", std::to_string(parallel_)},
                         out[1], (folder_ / "station-errors.txt").string());
        close(out[1]);
        output_ = std::make_unique<StationOutput>(out[0]);
        std::printf("Station (pid %d) beside the window, %d bench headsets, up to %d at once\n",
                    static_cast<int>(station_), rounds, parallel_);
        if (output_->wait_for("waiting for headsets") == std::string::npos) wrong("it never said it was waiting");
        figures("at start");

        // The soak's headset alone: what the station holds after it is the
        // baseline. It stays plugged in, handled.
        const auto first_started = Clock::now();
        told_done(config_.identity.serial, soaked, output_->wait_for(unplug_text(config_.identity.serial)),
                  first_started);
        const soak::DescriptorKinds after_first = figures("after first");

        const auto benches_started = Clock::now();
        const int most_at_once = bench_waves(rounds);
        std::printf("  station %d bench headsets in %.1f s, downloads at once at most %d\n", rounds,
                    std::chrono::duration<double>(Clock::now() - benches_started).count(), most_at_once);
        const soak::DescriptorKinds at_end = figures("at the end");
        const int workers = children_of(station_);
        std::printf("  station worker processes left at the end: %d\n", workers);
        if (workers != 0) wrong(std::to_string(workers) + " worker processes left behind");
        if (at_end.own > after_first.own)
            wrong("its own descriptors grew from " + std::to_string(after_first.own) + " to " +
                  std::to_string(at_end.own) + " over " + std::to_string(rounds) + " more headsets");
        end(rounds + 1);
        if (wrong_ > 0) std::ofstream(folder_ / "station-output.txt") << output_->text();
        return wrong_;
    }

private:
    struct Bench {
        std::string serial;
        std::unique_ptr<Headset> headset;
        Clock::time_point plugged;
    };

    // Bench headsets plugged in up to parallel_ at once, each pulled as soon
    // as the station has told it done and the next plugged in its place,
    // then each one's "pulled" line awaited. The most downloads seen at once.
    int bench_waves(int rounds) {
        int plugged = 0, most_at_once = 0;
        std::vector<Bench> benches;
        std::vector<std::pair<std::string, std::size_t>> pulls;  // each "pulled" line due after where
        for (; plugged < std::min(parallel_, rounds); ++plugged) benches.push_back(plug(plugged + 1));
        while (!benches.empty()) {
            output_->read_some(50);
            int freed = 0, downloading = 0;
            for (auto it = benches.begin(); it != benches.end();) {
                const History h = it->headset->history();
                if (h.data_reports > 0 && h.percent < 100) ++downloading;
                const std::size_t at = output_->find(unplug_text(it->serial));
                if (at == std::string::npos && Clock::now() - it->plugged < kCommandLimit) {
                    ++it;
                    continue;
                }
                told_done(it->serial, *it->headset, at, it->plugged);
                // Out once told, as a person at the bench does; the station
                // says so after the line that told it.
                if (at != std::string::npos)
                    pulls.push_back({it->serial + " on " + it->headset->port() + ": pulled", at});
                let_listeners_read();
                it = benches.erase(it);
                ++freed;
            }
            most_at_once = std::max(most_at_once, downloading);
            for (; freed > 0 && plugged < rounds; --freed, ++plugged) benches.push_back(plug(plugged + 1));
        }
        for (const auto& [text, after] : pulls)
            if (output_->wait_for(text, after) == std::string::npos) wrong("it did not tell \"" + text + "\"");
        return most_at_once;
    }

    static std::string unplug_text(const std::string& serial) { return "unplug " + serial + " (done"; }

    Bench plug(int number) {
        let_listeners_read();
        Config bench = config_;
        bench.identity.serial = "S" + std::to_string(number);
        return {bench.identity.serial, std::make_unique<Headset>(bed_, bench), Clock::now()};
    }

    // Before a plug or a pull, each of its seven notices must find room:
    // the test bed ends the soak when a listener's queue of ten is full,
    // and a station busy with its workers' ends reads its own later.
    void let_listeners_read() const {
        wait_for([&] { return soak::listeners_with_notices(bed_.root()) == 0; }, kReplugLimit);
    }

    void wrong(const std::string& why) {
        std::printf("station: WRONG: %s\n", why.c_str());
        ++wrong_;
    }

    // A headset the station told done (at: where, npos: never within the
    // limit), against its tally and what the headset received.
    void told_done(const std::string& serial, const Headset& headset, std::size_t at, Clock::time_point started) {
        std::string why;
        add_wrong(why, at == std::string::npos ? "the station did not tell it done" : check_tally(at));
        add_wrong(why, check_received(headset, Received::Image, image_));
        if (const std::size_t requests = headset.update_requests().size(); requests != 1)
            add_wrong(why, std::to_string(requests) + " upgrade requests");
        std::printf("station %-30s %5.1f s  %s\n", serial.c_str(),
                    std::chrono::duration<double>(Clock::now() - started).count(),
                    why.empty() ? "ok" : ("WRONG: " + why).c_str());
        std::fflush(stdout);
        if (!why.empty()) ++wrong_;
    }

    // The tally the station tells after the unplug line at: the headsets
    // done are at least the unplug lines so far (with downloads at once, a
    // tally may count some whose unplug line is yet to come), none is up to
    // date or failed.
    std::string check_tally(std::size_t at) {
        const std::size_t start = output_->wait_for("\ntally: ", at);
        const std::size_t end = start == std::string::npos ? start : output_->wait_for("\n", start + 1);
        if (end == std::string::npos) return "no tally after it";
        const std::string& text = output_->text();
        const std::string line = text.substr(start + 1, end - start - 1);
        long told = 0;
        for (std::size_t u = text.find("\nunplug "); u < start; u = text.find("\nunplug ", u + 1)) ++told;
        char* rest = nullptr;
        const long done = std::strtol(line.c_str() + 7, &rest, 10);
        return done >= told && std::string(rest) == " done, 0 up to date, 0 failed" ? "" : "then \"" + line + "\"";
    }

    soak::DescriptorKinds figures(const char* when) {
        const soak::DescriptorKinds kinds = soak::descriptor_kinds(station_, bed_.root());
        // All its descriptors as told apart, not another look a moment later.
        Usage usage = usage_of(station_);
        usage.descriptors = kinds.testBed + kinds.own;
        print_usage(when, usage, "station");
        std::printf("  station descriptors %s: %s\n", when, soak::descriptor_text(kinds).c_str());
        std::fflush(stdout);
        return kinds;
    }

    // SIGTERM with no download under way: status 0 and the tally of done
    // headsets alone.
    void end(int done) {
        kill(station_, SIGTERM);
        int raw = 0;
        if (!wait_for([&] { return waitpid(station_, &raw, WNOHANG) != 0; }, std::chrono::seconds(30))) {
            kill(station_, SIGKILL);
            waitpid(station_, &raw, 0);
        }
        output_->wait_for("station ended");
        const std::string tally = "station ended: " + std::to_string(done) + " done, 0 up to date, 0 failed";
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0 || output_->find(tally) == std::string::npos)
            wrong("its end was not status 0 and \"" + tally + "\"");
    }

    fs::path folder_;
    TestBed& bed_;
    const Config& config_;
    std::vector<uint8_t> image_;
    int parallel_;
    pid_t station_ = -1;
    std::unique_ptr<StationOutput> output_;
    int wrong_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    TestBed::ensure_preloaded(argc, argv);
    fs::path folder;
    int cycles = 50;
    int bench_headsets = 0;
    int parallel = kDefaultParallel;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = argv[++i];
        else if (std::strcmp(argv[i], "--station") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            bench_headsets = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--parallel") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) >= 1 &&
                 std::atoi(argv[i + 1]) <= kMostParallel)
            parallel = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            cycles = std::atoi(argv[i]);
        else {
            std::fprintf(stderr,
                         "usage: fault_soak --folder PROGRAM_FOLDER [--station HEADSETS] [--parallel P] [CYCLES]\n");
            return 2;
        }
    }
    if (folder.empty() || !fs::exists(folder / "qelvaro-cli") || !fs::exists(folder / "Model 7.bin")) {
        std::fprintf(stderr, "fault_soak: --folder must name a program folder with qelvaro-cli and \"Model 7.bin\"\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    Config config;
    config.identity.vendor_id = kVendorId;
    config.identity.product_id = kProductId;
    config.script.paced = true;
    config.script.image_size = static_cast<std::size_t>(fs::file_size(folder / "Model 7.bin"));
    // After a success the headset restarts, as the command checks.
    config.restart.enabled = true;
    TestBed bed;
    Headset headset(bed, config);
    Soak soak(folder, bed, headset);
    soak.set_base_script(config.script);

    std::printf("Fault soak: %d cycles, headset \"%s\" %04x:%04x, image of %zu bytes, paced\n", cycles,
                config.identity.product.c_str(), kVendorId, kProductId, config.script.image_size);
    if (!soak.start_window()) {
        std::printf("The window did not connect to the headset at start\n");
        soak.stop_window();
        return 1;
    }
    std::printf("Window (pid %d) connected\n", static_cast<int>(soak.window()));
    print_usage("at start", soak.window());

    const auto started = Clock::now();
    std::vector<int> runs(scenarios().size()), wrongs(scenarios().size());
    int wrong_total = 0;
    for (int c = 1; c <= cycles; ++c) {
        const std::size_t which = static_cast<std::size_t>(c - 1) % scenarios().size();
        const Scenario& scenario = scenarios()[which];
        const auto cycle_started = Clock::now();
        const std::string wrong = soak.cycle(c, scenario);
        ++runs[which];
        if (!wrong.empty()) {
            ++wrongs[which];
            ++wrong_total;
        }
        std::printf("cycle %3d  %-28s %5.1f s  %s\n", c, scenario.name,
                    std::chrono::duration<double>(Clock::now() - cycle_started).count(),
                    wrong.empty() ? "ok" : ("WRONG: " + wrong).c_str());
        std::fflush(stdout);
        if (c % kCheckpointCycles == 0) print_usage(("cycle " + std::to_string(c)).c_str(), soak.window());
        if (!alive(soak.window())) {
            std::printf("The window died in cycle %d\n", c);
            return 1;
        }
    }
    if (cycles % kCheckpointCycles != 0) print_usage("at the end", soak.window());
    if (bench_headsets == 0) bench_headsets = std::max(3, cycles / 10);
    const int station_wrong =
        StationPhase(folder, bed, config, read_file(folder / "Model 7.bin"), parallel).run(headset, bench_headsets);
    wrong_total += station_wrong;
    if (!alive(soak.window())) {
        std::printf("The window died beside the station\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("%-30s %6s %6s\n", "scenario", "cycles", "wrong");
    for (std::size_t i = 0; i < scenarios().size(); ++i)
        std::printf("%-30s %6d %6d\n", scenarios()[i].name, runs[i], wrongs[i]);
    std::printf("%-30s %6d %6d\n", "station (headsets)", bench_headsets + 1, station_wrong);
    std::printf("Cycles: %d, wrong results: %d, window alive: yes, wall time %.0f s\n", cycles, wrong_total, seconds);
    soak.stop_window();
    return wrong_total == 0 ? 0 : 1;
}
