/*
 * Maps the Windows module calls onto the dynamic loader and /proc/self/exe. An HMODULE here is the
 * dlopen handle itself, so what LoadLibraryW returns goes unwrapped into GetProcAddress and
 * FreeLibrary. Failures return null, FALSE or 0 and leave the reason in the last error.
 */
#include "platform/win32_module.h"

#include <cerrno>
#include <cwchar>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "path_text.h"
#include "platform/win32_debug.h"
#include "platform/win32_error.h"

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr || *fileName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto native = platform::NativePathFromWide(fileName);
    if (!native) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail the load here, not at its first call; RTLD_LOCAL
    // keeps the module's symbols out of later lookups by other libraries.
    void* module = ::dlopen(native->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Why a module did not load is worth a developer's debug line.
        const char* why = ::dlerror();
        OutputDebugStringA((std::string("LoadLibrary: ") + (why ? why : native->c_str())).c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(module, procName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    // Only the running program's own path can be asked for, by a null module.
    if (module != nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> link(4096);
    ssize_t n;
    // readlink cuts silently and adds no terminator, so a result that fills the buffer may be
    // incomplete: 4096 bytes returned means another try with 8192.
    while ((n = ::readlink("/proc/self/exe", link.data(), link.size())) == static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
    if (n < 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return 0;
    }
    std::wstring path = platform::WideFromNativePath(std::string_view(link.data(), static_cast<size_t>(n)));
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too: a path of 10 characters with size 10 is cut to 9 and returns
    // 10, with size 11 it fits.
    if (path.size() >= size) {
        std::wmemcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(buffer, path.data(), path.size());
    buffer[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
