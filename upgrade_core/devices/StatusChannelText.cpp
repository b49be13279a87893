#include "StatusChannelText.h"

#include <atomic>
#include <charconv>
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

int ProgressPercent(const std::string& text) {
    // A progress text is digits, a point and digits ("37.50"); anything else
    // (a result, "Enter update mode failed") is not progress.
    // The library writes a '.' whatever the locale: read without the locale.
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (parsed.ec != std::errc() || (parsed.ptr != text.data() + text.size() && *parsed.ptr != '\n')) return -1;
    return value > 100 ? 100 : static_cast<int>(value);
}
