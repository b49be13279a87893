/*
 * Answers the HidD_ queries on an open handle. Both calls go through InterfaceOf, which prefers
 * the facts kept with the handle and otherwise asks udev about the node behind the descriptor.
 * Nothing is read through the descriptor, so a handle opened without read access serves too.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device_file.h"
#include "platform/hid_interface_list.h"
#include "platform/win32_code_page.h"
#include "platform/win32_error.h"
#include "platform/win32_hid.h"

namespace {

std::optional<platform::HidInterface> InterfaceOf(HANDLE device) {
    auto* file = platform::FromHandle<platform::DeviceFile>(device);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (file->listed()) return file->listed();
    // A path that no live scan listed: look the node up.
    struct stat st {};
    // The lookup goes by device number, which only a device node has, so a regular file ends here.
    if (fstat(file->fd(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto hid = platform::DescribeHidraw(st.st_rdev);
    if (!hid) SetLastError(ERROR_FILE_NOT_FOUND);
    return hid;
}

}  // namespace

BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
    if (!attributes) return FALSE;
    const auto hid = InterfaceOf(device);
    if (!hid) return FALSE;
    attributes->VendorID = hid->vendorId;
    attributes->ProductID = hid->productId;
    attributes->VersionNumber = hid->version;
    return TRUE;
}

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) {
    // Bytes become whole characters, and one place is kept for the terminator: with a 4-byte
    // WCHAR, 10 bytes hold 2, so one character of the name is copied.
    const std::size_t capacity = bufferLength / sizeof(WCHAR);
    if (!buffer || capacity == 0) return FALSE;
    const auto hid = InterfaceOf(device);
    if (!hid || !hid->product) return FALSE;
    const int size = MultiByteToWideChar(CP_UTF8, 0, hid->product->c_str(), -1, nullptr, 0);
    std::vector<WCHAR> wide(size > 0 ? size : 1, L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, hid->product->c_str(), -1, wide.data(), size);
    const std::size_t n = std::min(capacity - 1, std::wcslen(wide.data()));
    auto* out = static_cast<WCHAR*>(buffer);
    std::copy_n(wide.data(), n, out);
    out[n] = L'\0';
    return TRUE;
}
