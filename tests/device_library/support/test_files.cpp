/*
 * Writes test files, generates repeatable bytes, and counts the process's open descriptors and
 * memory mappings so that tests can look for leaks.
 */
#include "test_files.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <stdexcept>

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
    return name;
}

std::vector<uint8_t> pattern_bytes(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        // A linear congruential step that wraps modulo 2^32; the same seed gives the same bytes on
        // each run. The top byte is taken because the low bits of such a generator repeat after
        // short periods.
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

using headset_sim::open_descriptor_count;

int settled_descriptor_count(int expected) {
    int count = open_descriptor_count();
    // Polls because descriptors may close a little after the call under test; the last count is
    // returned even when it never matched.
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = open_descriptor_count();
    }
    return count;
}

int mapping_count(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) ++count;
    return count;
}
