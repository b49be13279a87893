// Small helpers for files and descriptors of the test process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes `bytes` to `name` in the test's working folder; returns its path.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> pattern_bytes(std::size_t size, uint32_t seed = 1);
// Open descriptors of this process (entries of /proc/self/fd).
int open_descriptor_count();
// The count once it has reached `expected`, or after about two seconds. The
// simulated headset serves each open node through a socket whose far end
// (in this process) it closes asynchronously after the node is closed.
int settled_descriptor_count(int expected);
// The count once it has not changed for a while (about 50 ms).
int stable_descriptor_count();
// Mappings of this process whose line in /proc/self/maps contains `name`.
int mapping_count(const std::string& name);
