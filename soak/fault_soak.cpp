// The fault soak: a long-lived qelvaro window (offscreen) beside the
// simulated headset, as on a user's desk, while qelvaro-cli upgrades run one
// fault scenario after another. Each cycle checks the command's exit status
// and what the headset received; the whole run checks that the window never
// wrote its session start into another's download, connected again after
// every re-plug and never died. The window's open descriptors (the test
// bed's told apart from its own), threads and resident memory (with its
// anonymous part) are printed every 25 cycles and at the end. Then, beside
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
#include <string>
#include <thread>
#include <vector>

#include "headset_sim/headset.h"
#include "descriptor_kinds.h"
#include "soak_support.h"
#include "station_phase.h"

namespace {

using namespace headset_sim;
using namespace soak;
namespace fs = std::filesystem;

constexpr uint16_t kVendorId = 0x1a2b;
constexpr uint16_t kProductId = 0x50ac;
// The version scripts/soak signs the image with.
constexpr uint16_t kImageVersion = 0x0101;
constexpr std::size_t kCommandInterface = 0;  // Config's default interfaces: 0x55, then 0x41
constexpr int kFaultAfterReports = 800;       // unplug or stall part-way through the image
constexpr int kCheckpointCycles = 25;
// The station phase's headsets upgraded at once, and qelvaro-cli station
// --parallel's most.
constexpr int kDefaultParallel = 4;
constexpr int kMostParallel = 32;

// qelvaro-cli's exit statuses.
constexpr int kStatusSuccess = 0;
constexpr int kStatusFailed = 1;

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

// The window's figures, its descriptors told apart as the station's are: the
// test bed's preload keeps a socket per emulated node it opened, and may
// keep one past the node's close when two threads open and close at once.
void print_usage(const char* when, pid_t pid, const std::string& bed_root) {
    const soak::DescriptorKinds kinds = soak::descriptor_kinds(pid, bed_root);
    Usage usage = usage_of(pid);
    usage.descriptors = kinds.testBed + kinds.own;
    print_usage(when, usage, "window");
    std::printf("  window  descriptors %s: %s\n", when, soak::descriptor_text(kinds).c_str());
    std::fflush(stdout);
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
        const fs::path errors = folder_ / "cli-errors.txt";
        std::error_code missing;
        const auto errors_before = fs::exists(errors) ? fs::file_size(errors, missing) : 0;
        const pid_t cli =
            // The same headset again and again: its version is the image's
            // after the first full upgrade.
            start(
                bed_,
                {(folder_ / "qelvaro-cli").string(), "upgrade", "--reinstall", "--json", "--console", console.string()},
                out[1], errors.string());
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
            // Keep what the command printed in a wrong cycle for a look
            // afterwards: its JSON Lines (its result, last, says its
            // verdict) and its lines on standard error.
            const std::string cycle = "cycle-" + std::to_string(number);
            std::ofstream(folder_ / (cycle + "-output.txt")) << output;
            std::ifstream all(errors, std::ios::binary);
            all.seekg(static_cast<std::streamoff>(errors_before));
            std::ofstream(folder_ / (cycle + "-errors.txt")) << all.rdbuf();
            std::printf("  cycle %d: the command's output kept in %s-output.txt and %s-errors.txt\n", number,
                        cycle.c_str(), cycle.c_str());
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
    // After a success the headset restarts, as the command checks, into
    // the version the signed image announces.
    config.restart.enabled = true;
    config.restart.version = kImageVersion;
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
    print_usage("at start", soak.window(), bed.root());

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
        if (c % kCheckpointCycles == 0) print_usage(("cycle " + std::to_string(c)).c_str(), soak.window(), bed.root());
        if (!alive(soak.window())) {
            std::printf("The window died in cycle %d\n", c);
            return 1;
        }
    }
    if (cycles % kCheckpointCycles != 0) print_usage("at the end", soak.window(), bed.root());
    if (bench_headsets == 0) bench_headsets = std::max(3, cycles / 10);
    const int station_wrong = soak::run_station_phase(folder, bed, config, read_file(folder / "Model 7.bin"), parallel,
                                                      headset, bench_headsets);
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
