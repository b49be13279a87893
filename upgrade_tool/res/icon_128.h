// Icon resource 128 as PNG bytes (generated at build time by make_icon).
#pragma once

#include <cstddef>

extern const unsigned char kIcon128Png[];
extern const std::size_t kIcon128PngSize;
