// The raw report console's text: whatever a developer types.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ReportText.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = WideText(data, size);
    // Guard bytes on both sides of the report: nothing may land outside it.
    uint8_t buffer[64 + 2 * 16];
    std::memset(buffer, 0xA5, sizeof buffer);
    uint8_t* report = buffer + 16;
    std::memset(report, 0, 64);
    ReportTextError error;
    const int result = ParseReportText(text, report, &error);
    for (int i = 0; i < 16; ++i)
        if (buffer[i] != 0xA5 || buffer[16 + 64 + i] != 0xA5) std::abort();
    if (result != 0 && result != -1) std::abort();
    // A named position points at a character of the text's 255-character work copy.
    if (result == -1 && error.position != -1 &&
        (error.position < 0 || error.position >= 255 || static_cast<size_t>(error.position) >= text.size()))
        std::abort();
    return 0;
}
