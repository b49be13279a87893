#include "ExeFolder.h"

#include <vector>

#include "platform/win32_module.h"

std::wstring GetExeFolder() {
    // Room for any Linux path (PATH_MAX), where Windows code has MAX_PATH:
    // a cut path would name a wrong folder.
    std::vector<wchar_t> path(4096, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return std::wstring();
    // Cut right after the last separator, searching down to the second
    // character.
    for (DWORD i = length - 1; i >= 1; --i) {
        if (path[i] == platform::kPathSeparator) {
            path[i + 1] = L'\0';
            break;
        }
    }
    return std::wstring(path.data());
}
