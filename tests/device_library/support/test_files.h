// Small helpers for files and descriptors of the test process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headset_sim/descriptors.h"

using headset_sim::stable_descriptor_count;

// Writes `bytes` to `name` in the test's working folder; returns its path.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> pattern_bytes(std::size_t size, uint32_t seed = 1);
// The count of open descriptors once it has reached `expected`, or after
// about two seconds (see headset_sim/descriptors.h).
int settled_descriptor_count(int expected);
// Mappings of this process whose line in /proc/self/maps contains `name`.
int mapping_count(const std::string& name);
