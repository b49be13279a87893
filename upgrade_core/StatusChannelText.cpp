#include "StatusChannelText.h"

#include <atomic>
#include <memory>

#include "CharConv.h"
#include "MurtelaHID.h"

std::string ReadStatusText(const char* view) {
    std::string text;
    if (!view) return text;
    for (int i = 0; i < MURTELA_STATUS_CHANNEL_SIZE - 1; ++i) {
        const char c = std::atomic_ref<const char>(view[i]).load(std::memory_order_relaxed);
        if (c == '\0') break;
        text += c;
    }
    return text;
}

std::wstring ReadStatusChannel(const char* view) {
    CCharConv conv;
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide(ReadStatusText(view).c_str()));
    return wide.get();
}
