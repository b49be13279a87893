#include "status_channel.h"

#include <atomic>
#include <cstring>

#include "platform/win32.h"

HANDLE hMem = nullptr;
char* pMem = nullptr;

namespace {

// The channel is let go when the library is unloaded, as a Windows library
// does at process detach: no mapping or view of it stays behind.
struct ReleaseChannelAtUnload {
    ~ReleaseChannelAtUnload() {
        close_status_channel_handle();
        if (pMem != nullptr) UnmapViewOfFile(pMem);
        pMem = nullptr;
    }
} g_release_channel_at_unload;

}  // namespace

void open_status_channel() {
    // The channel of the process that loaded the library (MurtelaHID.h).
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, PROCESS_MAPPING_PREFIX MURTELA_STATUS_CHANNEL_NAME);
    if (mapping == nullptr) {
        close_status_channel_handle();
        OutputDebugStringW(L"OpenFileMapping hMem Fail");
        return;
    }
    // A block smaller than 128 bytes is refused by the view, not faulted on.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, MURTELA_STATUS_CHANNEL_SIZE);
    if (view == nullptr) {
        CloseHandle(mapping);
        close_status_channel_handle();
        OutputDebugStringW(L"OpenFileMapping pMem Fail");
        return;
    }
    close_status_channel_handle();
    if (pMem != nullptr) UnmapViewOfFile(pMem);
    hMem = mapping;
    pMem = static_cast<char*>(view);
    OutputDebugStringW(L"OpenFileMapping pMem Success");
}

void close_status_channel_handle() {
    if (hMem != nullptr) CloseHandle(hMem);
    hMem = nullptr;
}

void write_status_channel(const char* text) {
    if (pMem == nullptr) return;
    const std::size_t length = strnlen(text, MURTELA_STATUS_CHANNEL_SIZE - 1);
    for (std::size_t i = 0; i < length; ++i) {
        std::atomic_ref<char>(pMem[i]).store(text[i], std::memory_order_relaxed);
    }
    std::atomic_ref<char>(pMem[length]).store('\0', std::memory_order_release);
}
