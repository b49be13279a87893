// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard output to /dev/null: code under test that prints would otherwise
// spend the run writing to the terminal. libFuzzer reports on standard error.
void SilenceStandardOutput();

// The input as wide text: UTF-8 sequences give their character (so that
// characters beyond 8 bits reach the parsers), any other byte stands for
// itself. Seeds stay readable text.
std::wstring WideText(const uint8_t* data, size_t size);
