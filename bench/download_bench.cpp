// Firmware download speed: a 256 KiB image into the simulated headset, paced
// at one report per millisecond like a full-speed USB device, then unpaced.
// Prints figures only; it never fails on a time.
//
//   wall      time spent in MurtelaHID_DownFW
//   floor     reports x 1 ms + the tail waits of 100 ms actually incurred
//             + the 300 ms after the success event
//   CPU       process CPU time (library threads + the emulated headset)
//             and the library's own threads (caller/listener + sender), as a
//             share of one core over the wall time; then the parts of it
//             measured alone: the idle listener's polling, one emulated
//             hid_write (umockdev serves each write through a socket to its
//             worker thread, which a real device does not), one re-open
//   rate      unpaced reports per second, the fixed waits taken out
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hidapi.h>

#include "MurtelaHID.h"
#include "headset_sim/headset.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t IMAGE_SIZE = 256 * 1024;
constexpr int BYTES_PER_REPORT = 63;
constexpr int TAIL_BYTES = 640;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of each thread of the process, by thread id.
std::map<int, double> thread_cpu_seconds() {
    std::map<int, double> result;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return result;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end_of_name = line.rfind(')');
        if (end_of_name == std::string::npos) continue;
        std::istringstream fields(line.substr(end_of_name + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        result[std::atoi(entry->d_name)] = (utime + stime) / ticks;
    }
    closedir(dir);
    return result;
}

// Follows the threads that start during a download (the library's sender),
// sampling their CPU time until they end.
class NewThreadCpu {
public:
    NewThreadCpu() : before_(thread_cpu_seconds()), monitor_([this] { run(); }) {}
    double stop() {
        running_ = false;
        monitor_.join();
        double total = 0;
        for (const auto& [tid, seconds] : last_) total += seconds;
        return total;
    }

private:
    void run() {
        const int self = static_cast<int>(syscall(SYS_gettid));
        while (running_) {
            for (const auto& [tid, seconds] : thread_cpu_seconds())
                if (tid != self && !before_.count(tid)) last_[tid] = seconds;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::map<int, double> before_;
    std::map<int, double> last_;
    std::atomic<bool> running_{true};
    std::thread monitor_;
};

double thread_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Figures {
    int32_t result = 0;
    double wall = 0, process_cpu = 0, caller_cpu = 0, sender_cpu = 0;
    std::size_t reports = 0;
};

// The library prints every progress text; keep them off the figures.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

Figures run_download(headset_sim::TestBed& bed, bool paced, const std::string& path) {
    headset_sim::Headset headset(bed, {.script = {.image_size = IMAGE_SIZE, .paced = paced}});
    Figures f;
    QuietStdout quiet;
    uint8_t ids[MURTELA_MAX_ROUTES];
    uint8_t count = 0;
    if (MurtelaHID_IniDev(0x1a2b, 0x3c4d, ids, &count) != 1) return f;

    NewThreadCpu sender_cpu;
    const double process_before = process_cpu_seconds();
    const double caller_before = thread_cpu_now();
    const Clock::time_point start = Clock::now();
    f.result = MurtelaHID_DownFW(path.c_str(), 1);
    f.wall = Seconds(Clock::now() - start).count();
    const double caller = thread_cpu_now() - caller_before;
    f.process_cpu = process_cpu_seconds() - process_before;
    f.caller_cpu = caller;
    f.sender_cpu = sender_cpu.stop();
    f.reports = headset.image().size() / BYTES_PER_REPORT;
    MurtelaHID_ReleaseDev();
    return f;
}

// What the download's costs are made of, each measured alone on this thread.
struct Parts {
    double idle_listener_share = 0;  // hid_read_timeout(…, 1) on a silent interface
    double emulated_write_us = 0;    // one hid_write into the emulated headset
    double reopen_ms = 0;            // one re-open (enumerate, open, descriptors)
};

Parts measure_parts(headset_sim::TestBed& bed) {
    headset_sim::Headset headset(bed);
    Parts parts;
    const std::vector<std::string> nodes = headset.nodes();
    hid_device* command = hid_open_path(nodes[0].c_str());
    hid_device* data = hid_open_path(nodes[1].c_str());
    if (command == nullptr || data == nullptr) return parts;

    uint8_t buffer[256];
    double cpu = thread_cpu_now();
    Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) hid_read_timeout(command, buffer, sizeof buffer, 1);
    parts.idle_listener_share = (thread_cpu_now() - cpu) / Seconds(Clock::now() - start).count();

    constexpr int WRITES = 2000;
    uint8_t report[64] = {0x41};
    cpu = thread_cpu_now();
    for (int i = 0; i < WRITES; ++i) hid_write(data, report, sizeof report);
    parts.emulated_write_us = (thread_cpu_now() - cpu) / WRITES * 1e6;
    hid_close(command);
    hid_close(data);

    QuietStdout quiet;
    uint8_t ids[MURTELA_MAX_ROUTES];
    uint8_t count = 0;
    MurtelaHID_IniDev(0x1a2b, 0x3c4d, ids, &count);
    const uint8_t probe[] = {0x41};
    cpu = thread_cpu_now();
    MurtelaHID_Write(probe, sizeof probe);
    parts.reopen_ms = (thread_cpu_now() - cpu) * 1e3;
    MurtelaHID_ReleaseDev();
    return parts;
}

// Reports after which fewer than 640 bytes remain by the sender's count.
int tail_waits(std::size_t size) {
    const long reports = static_cast<long>((size + BYTES_PER_REPORT - 1) / BYTES_PER_REPORT);
    int waits = 0;
    for (long k = 1; k <= reports; ++k)
        if (static_cast<long>(size) - k * BYTES_PER_REPORT < TAIL_BYTES) ++waits;
    return waits;
}

}  // namespace

int main(int argc, char** argv) {
    headset_sim::TestBed::ensure_preloaded(argc, argv);
    headset_sim::TestBed bed;

    const std::string path = "download_bench_image.bin";
    {
        std::vector<uint8_t> image(IMAGE_SIZE);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    const int waits = tail_waits(IMAGE_SIZE);
    const double fixed = waits * 0.100 + 0.300;

    const Figures paced = run_download(bed, true, path);
    const double floor = paced.reports * 0.001 + fixed;
    std::printf("download of %zu bytes, paced at 1 report/ms (result %d)\n", IMAGE_SIZE, paced.result);
    std::printf("  reports            %zu\n", paced.reports);
    std::printf("  wall time          %.3f s\n", paced.wall);
    std::printf("  protocol floor     %.3f s  (%zu x 1 ms + %d tail waits x 100 ms + 300 ms)\n", floor, paced.reports,
                waits);
    std::printf("  wall / floor       %.3f\n", paced.wall / floor);
    std::printf("  CPU, whole process %.2f %% of one core (library threads + emulated headset)\n",
                100.0 * paced.process_cpu / paced.wall);
    std::printf("  CPU, library       %.2f %% of one core: caller/listener %.2f %%, sender %.2f %%\n",
                100.0 * (paced.caller_cpu + paced.sender_cpu) / paced.wall, 100.0 * paced.caller_cpu / paced.wall,
                100.0 * paced.sender_cpu / paced.wall);

    const Parts parts = measure_parts(bed);
    const double sender_us = 1e6 * paced.sender_cpu / paced.reports;
    std::printf("what the library's CPU time is made of, each part measured alone\n");
    std::printf("  idle listener      %.2f %% of one core (hid_read_timeout of 1 ms on a silent interface)\n",
                100.0 * parts.idle_listener_share);
    std::printf("  sender             %.1f us per report, of which %.1f us is one emulated hid_write\n", sender_us,
                parts.emulated_write_us);
    std::printf("  re-open            %.1f ms before the download (enumeration, opens, descriptors)\n",
                parts.reopen_ms);

    const Figures unpaced = run_download(bed, false, path);
    const double streaming = unpaced.wall - fixed;
    std::printf("download of %zu bytes, unpaced (result %d)\n", IMAGE_SIZE, unpaced.result);
    std::printf("  wall time          %.3f s\n", unpaced.wall);
    std::printf("  reports per second %.0f  (%zu reports in %.3f s without the fixed waits)\n",
                unpaced.reports / streaming, unpaced.reports, streaming);
    std::remove(path.c_str());
    return 0;
}
