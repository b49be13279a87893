#include "StatusChannelText.h"

#include <atomic>
#include <memory>

#include "CharConv.h"
#include "MurtelaHID.h"

std::wstring ReadStatusChannel(const char* view) {
    if (!view) return {};
    char text[MURTELA_STATUS_CHANNEL_SIZE] = {};
    for (int i = 0; i < MURTELA_STATUS_CHANNEL_SIZE - 1; ++i) {
        text[i] = std::atomic_ref<const char>(view[i]).load(std::memory_order_relaxed);
        if (text[i] == '\0') break;
    }
    CCharConv conv;
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide(text));
    return wide.get();
}
