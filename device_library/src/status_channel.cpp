#include "status_channel.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug_output.h"

int hMem = -1;
char* pMem = nullptr;

void open_status_channel() {
    const int fd = shm_open(MURTELA_STATUS_CHANNEL_NAME, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        close_status_channel_handle();
        OutputDebugStringW(L"OpenFileMapping hMem Fail");
        return;
    }
    // A block smaller than 128 bytes would fault on the first copy into it.
    struct stat st {};
    void* view = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= MURTELA_STATUS_CHANNEL_SIZE) {
        view = mmap(nullptr, MURTELA_STATUS_CHANNEL_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (view == MAP_FAILED) {
        close(fd);
        close_status_channel_handle();
        OutputDebugStringW(L"OpenFileMapping pMem Fail");
        return;
    }
    close_status_channel_handle();
    if (pMem != nullptr) munmap(pMem, MURTELA_STATUS_CHANNEL_SIZE);
    hMem = fd;
    pMem = static_cast<char*>(view);
    OutputDebugStringW(L"OpenFileMapping pMem Success");
}

void close_status_channel_handle() {
    if (hMem >= 0) close(hMem);
    hMem = -1;
}

void write_status_channel(const char* text) {
    if (pMem == nullptr) return;
    const std::size_t length = strnlen(text, MURTELA_STATUS_CHANNEL_SIZE - 1);
    for (std::size_t i = 0; i < length; ++i) {
        std::atomic_ref<char>(pMem[i]).store(text[i], std::memory_order_relaxed);
    }
    std::atomic_ref<char>(pMem[length]).store('\0', std::memory_order_release);
}
