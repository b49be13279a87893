// The route table's look at a report descriptor: any bytes a device may
// return, up to the 4096 the scan reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "report_descriptor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceStandardOutput();  // the scan's line feeds
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    // A buffer of exactly the descriptor's length, so a read past it is caught.
    std::vector<unsigned char> descriptor(data, data + size);
    const int length = static_cast<int>(size);
    const int id = descriptor_report_id(descriptor.data(), length);

    // The answer must match the first 0x85 byte.
    int tag = -1;
    for (int i = 0; i < length && tag < 0; ++i)
        if (descriptor[i] == 0x85) tag = i;
    const int expected = tag < 0            ? DESCRIPTOR_NO_REPORT_ID
                         : tag + 1 < length ? descriptor[tag + 1]
                                            : DESCRIPTOR_MALFORMED;
    if (id != expected) std::abort();
    return 0;
}
