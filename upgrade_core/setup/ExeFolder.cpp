#include "ExeFolder.h"

#include <unistd.h>

#include <vector>

#include "FileName.h"

std::wstring GetExeFolder() {
    // The program's file, links resolved, as the kernel names it: bytes,
    // read as UTF-8 whatever the locale, and as long as the system allows.
    std::vector<char> link(4096);
    ssize_t n;
    while ((n = ::readlink("/proc/self/exe", link.data(), link.size())) == static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
    if (n <= 0) return std::wstring();
    const std::wstring path = WideFileName(std::string_view(link.data(), static_cast<std::size_t>(n)));
    // Cut right after the last separator.
    const std::size_t separator = path.rfind(L'/');
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}
