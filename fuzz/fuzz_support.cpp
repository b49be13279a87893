/*
 * Mutes standard output for fuzz runs and turns input bytes into wide text without rejecting
 * malformed sequences.
 */
#include "fuzz_support.h"

#include <cstdio>

void SilenceStandardOutput() {
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("fuzz: /dev/null");
}

std::wstring WideText(const uint8_t* data, size_t size) {
    std::wstring text;
    text.reserve(size);
    for (size_t i = 0; i < size;) {
        const uint8_t lead = data[i];
        const size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
        // Keeps the lead byte's payload bits; E2 82 AC starts as 2, then becomes 0x82 and finally
        // 0x20AC.
        char32_t c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : length == 2 ? lead & 0x1F : lead;
        bool whole = length > 1 && i + length <= size;
        for (size_t k = 1; whole && k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) whole = false;
            c = (c << 6) | (data[i + k] & 0x3F);
        }
        // A broken sequence uses up one byte only, so E2 41 gives 0xE2 and then 'A'.
        if (length > 1 && !whole) c = lead;
        text.push_back(static_cast<wchar_t>(c));
        i += whole ? length : 1;
    }
    return text;
}
