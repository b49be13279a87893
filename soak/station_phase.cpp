#include "station_phase.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "descriptor_kinds.h"
#include "soak_support.h"

namespace soak {

namespace {

using namespace headset_sim;
namespace fs = std::filesystem;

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
        station_ = start(
            bed_,
            {(folder_ / "qelvaro-cli").string(), "station", "--reinstall", "--parallel", std::to_string(parallel_)},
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

    // The tally that counts the headset of the unplug line at: the last one
    // before it when that counts it already (with downloads at once
    // another's end may have; the station tells a tally only when it
    // changed, and then writes nothing more until the headset is pulled,
    // which waits for this check); else the line right after it, which the
    // station writes with it. The headsets done are at least the unplug
    // lines so far (a tally may count some whose unplug line is yet to
    // come), none is up to date or failed.
    std::string check_tally(std::size_t at) {
        const std::string& text = output_->text();
        long told = 0;
        for (std::size_t u = text.find("\nunplug "); u <= at; u = text.find("\nunplug ", u + 1)) ++told;
        const auto counts = [&](std::size_t start) {
            const std::size_t end = text.find('\n', start + 1);
            const std::string line = text.substr(start + 1, end - start - 1);
            char* rest = nullptr;
            const long done = std::strtol(line.c_str() + 7, &rest, 10);
            return done >= told && std::string(rest) == " done, 0 up to date, 0 failed" ? std::string()
                                                                                        : "then \"" + line + "\"";
        };
        if (const std::size_t before = text.rfind("\ntally: ", at);
            before != std::string::npos && counts(before).empty())
            return "";
        const std::size_t unplugEnd = output_->wait_for("\n", at + 1);
        const std::size_t nextEnd = unplugEnd == std::string::npos ? unplugEnd : output_->wait_for("\n", unplugEnd + 1);
        if (nextEnd == std::string::npos) return "no line after it";
        if (text.compare(unplugEnd + 1, 7, "tally: ") != 0) return "no tally that counts it";
        return counts(unplugEnd);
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

int run_station_phase(const fs::path& folder, TestBed& bed, const Config& config, std::vector<uint8_t> image,
                      int parallel, Headset& soaked, int rounds) {
    return StationPhase(folder, bed, config, std::move(image), parallel).run(soaked, rounds);
}

}  // namespace soak
