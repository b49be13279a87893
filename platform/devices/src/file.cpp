#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "device_file.h"
#include "device_info_set.h"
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
    auto listed = platform::ListedInterface(path);
    const auto devnode = listed ? std::optional(listed->devnode) : platform::DevnodeOfInterfacePath(path);
    const std::string target = devnode ? *devnode : FileSystemPath(path);
    // No access asked: a handle for HidD_* queries only, which needs no
    // rights on the node (as on Windows).
    int mode = access == 0 ? O_PATH : O_RDONLY;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        mode = O_RDWR;
    else if (access & GENERIC_WRITE)
        mode = O_WRONLY;
    const int fd = open(target.c_str(), mode | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // No permission, gone, or another cause (its errno kept in the code).
        SetLastError(platform::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // The scan's facts hold only for the device it saw at that node.
    struct stat st {};
    if (listed && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != listed->deviceNumber)) listed.reset();
    SetLastError(ERROR_SUCCESS);
    return platform::ToHandle(new platform::DeviceFile(fd, std::move(listed)));
}
