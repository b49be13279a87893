// What the fault soak's window phase and station phase share: starting a
// program beside the test bed, waiting without a timed assertion, a
// process's figures, and what a headset must have received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "headset_sim/headset.h"

namespace soak {

using Clock = std::chrono::steady_clock;

inline constexpr int kBytesPerReport = 63;
// Generous limits against a hang, never timings that a slow machine misses.
inline constexpr auto kCommandLimit = std::chrono::seconds(120);
inline constexpr auto kConnectLimit = std::chrono::seconds(60);
inline constexpr auto kReplugLimit = std::chrono::seconds(15);

// A child beside the headset: it inherits the test bed through the
// environment. It stays in this session (a session leader would take a
// headset node as its controlling terminal and get SIGHUP on an unplug).
// It holds the descriptor numbers of the listeners already there (the
// window's): under the test bed a command's listener on the window's number
// would take the window's device notices away for good.
pid_t start(const headset_sim::TestBed& bed, const std::vector<std::string>& command, int stdout_fd,
            const std::string& stderr_file);

// Adds one finding to a "; "-separated list of what went wrong.
void add_wrong(std::string& wrong, const std::string& text);
bool alive(pid_t pid);
// Whether condition came true within limit.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit);

struct Usage {
    int descriptors = 0;
    int threads = 0;
    long rss_kib = 0;
    // Of it, the anonymous part (heap and stacks): what a leak grows. The
    // rest is pages of the program's files, resident as code runs and
    // dropped when the system wants them back.
    long anonymous_kib = 0;
};
Usage usage_of(pid_t pid);
void print_usage(const char* when, const Usage& u, const char* who);

std::vector<uint8_t> read_file(const std::filesystem::path& path);

enum class Received { Image, Prefix, Nothing };
// What the headset holds against what it must hold: empty when right,
// else what is wrong.
std::string check_received(const headset_sim::Headset& headset, Received expected, const std::vector<uint8_t>& image);

}  // namespace soak
