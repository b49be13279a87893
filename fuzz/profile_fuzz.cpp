// The configuration file reader: any bytes in "QelvaroConfig.ini", read as
// the dialog reads it (section "hidConnect", keys "vid" and "pid"), into a
// short buffer and a long one. The file lives in memory (memfd), reached by
// its /proc path, so each run costs no disk.
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/win32_profile.h"

namespace {

int g_file = -1;
std::wstring g_path;

// Reads one key into a buffer of `size` characters with guards behind it.
void ReadKey(const wchar_t* key, DWORD size) {
    constexpr wchar_t kGuard = 0xA5A5;
    std::wstring buffer(size + 8, kGuard);
    const DWORD n = GetPrivateProfileStringW(L"hidConnect", key, L"", buffer.data(), size, g_path.c_str());
    if (n >= size || buffer[n] != L'\0') std::abort();
    for (DWORD i = size; i < size + 8; ++i)
        if (buffer[i] != kGuard) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
    g_file = memfd_create("QelvaroConfig.ini", 0);
    if (g_file < 0) {
        std::perror("fuzz: memfd_create");
        std::exit(1);
    }
    g_path = L"/proc/self/fd/" + std::to_wstring(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return -1;
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    ReadKey(L"vid", 260);  // the dialog's buffer
    ReadKey(L"PID", 4);    // names in any case; a value cut to 3 characters
    ReadKey(L"vid", 1);    // only the terminator fits
    return 0;
}
