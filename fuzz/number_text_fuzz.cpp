// The dialog's number parses: the VID and PID boxes, the "Index:" box, and
// the progress number read from the status channel. Each input goes to all
// three.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "NumberText.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = WideText(data, size);
    ParseHexId(text);
    ParseIndex(text);
    // Only texts that begin with a number move the progress bar.
    const int progress = ParseProgress(text);
    if (progress != 0 && text.find_first_of(L"0123456789") == std::wstring::npos) std::abort();
    return 0;
}
