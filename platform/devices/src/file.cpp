#include <fcntl.h>

#include <cerrno>

#include "device_file.h"
#include "hid_interface_list.h"
#include "platform/win32_code_page.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"

namespace {

// Converts a wide path to the bytes of the file system (UTF-8).
std::string FileSystemPath(LPCWSTR path) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, path, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.find('\0'));
    return bytes;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
    if (!path || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto devnode = platform::DevnodeOfInterfacePath(path);
    const std::string target = devnode ? *devnode : FileSystemPath(path);
    int mode = O_RDONLY;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        mode = O_RDWR;
    else if (access & GENERIC_WRITE)
        mode = O_WRONLY;
    const int fd = open(target.c_str(), mode | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return platform::ToHandle(new platform::DeviceFile(fd));
}
