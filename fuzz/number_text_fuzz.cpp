// The dialog's number parses: the VID and PID boxes and the "Index:" box.
// Each input goes to both.
#include <cstdint>

#include "NumberText.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = WideText(data, size);
    ParseHexId(text);
    ParseIndex(text);
    return 0;
}
