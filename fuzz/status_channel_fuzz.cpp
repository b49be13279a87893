// The dialog's reading of the status channel: any 128 bytes in the block
// (the library writes it without a lock, so a reader may meet a text being
// overwritten, or none terminated), then the progress parse.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MurtelaHID.h"
#include "StatusChannelText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A multibyte code set, as on a user's desktop.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MURTELA_STATUS_CHANNEL_SIZE) return -1;
    // Exactly the block's size on the heap: a read past it is caught. Bytes
    // the input does not give are not NUL, so the reader's own bound counts.
    auto block = std::make_unique<char[]>(MURTELA_STATUS_CHANNEL_SIZE);
    std::memset(block.get(), 'x', MURTELA_STATUS_CHANNEL_SIZE);
    std::memcpy(block.get(), data, size);
    const std::wstring text = ReadStatusChannel(block.get());
    // No character without a byte behind it: at most 127 bytes are taken.
    if (text.size() >= MURTELA_STATUS_CHANNEL_SIZE) std::abort();
    // A progress number is a percent, anything else none.
    const int percent = ProgressPercent(ReadStatusText(block.get()));
    if (percent < -1 || percent > 100) std::abort();
    return 0;
}
