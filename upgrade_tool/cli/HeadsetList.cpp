/*
 * Walks the matching HID interfaces and folds them into one entry per USB device, testing each
 * interface for read and write access on the way. The callback fills two vectors in step:
 * usbDevices holds the key of a device and headsets, at the same index, its entry. An interface
 * that refuses full access is opened again without access rights, so that its identity can still
 * be read.
 */
#include "HeadsetList.h"

#include <algorithm>

#include "HidInterfaceScan.h"
#include "platform/hid_interface_location.h"
#include "platform/win32.h"
#include "platform/win32_file.h"
#include "platform/win32_hid.h"

namespace {

std::string OpenFailure(DWORD error, const std::string& node) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "permission denied on " + node;
        case ERROR_FILE_NOT_FOUND:
            return node + " is gone";
        default:
            return "cannot open " + node + " (error " + std::to_string(error) + ")";
    }
}

// Opens path as the scan does (reading and writing), else for queries only.
HANDLE OpenInterface(const std::wstring& path, DWORD access) {
    // Sharing both reading and writing lets the open succeed beside other handles that use the
    // interface.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::optional<std::vector<HeadsetEntry>> ListHeadsets(const std::wstring& vid, const std::wstring& pid) {
    std::vector<HeadsetEntry> headsets;
    std::vector<std::string> usbDevices;  // of each entry, to gather its interfaces
    const bool listed = ForEachMatchingInterface(vid, pid, [&](const std::wstring& path) {
        const auto location = platform::LocateHidInterface(path);
        if (!location) return true;  // gone since the set was made
        // An interface outside USB counts as a device of its own.
        const std::string key = location->usbDevice.empty() ? location->deviceNode : location->usbDevice;
        // If the second interface has the key of the first, the search ends at index 0 and its
        // node joins headsets[0]; an unknown key appends to both vectors, which must stay equally
        // long.
        auto at = std::find(usbDevices.begin(), usbDevices.end(), key);
        const bool first = at == usbDevices.end();
        if (first) {
            usbDevices.push_back(key);
            headsets.emplace_back();
        }
        HeadsetEntry& entry =
            headsets[static_cast<std::size_t>(first ? usbDevices.size() - 1 : at - usbDevices.begin())];
        entry.nodes.push_back(location->deviceNode);

        HANDLE device = OpenInterface(path, GENERIC_READ | GENERIC_WRITE);
        if (device == INVALID_HANDLE_VALUE) {
            // Taken at once, since a later call may overwrite the thread's last error.
            const DWORD error = GetLastError();
            // Access is still true only at the first failure, so the reason names the first node
            // that failed and later ones leave it.
            if (entry.access) entry.reason = OpenFailure(error, location->deviceNode);
            entry.access = false;
            device = OpenInterface(path, 0);
        }
        if (device != INVALID_HANDLE_VALUE) {
            // Identity is read until one interface yields a version; the device's further
            // interfaces then only add nodes and access.
            if (entry.version.empty()) {
                const HidIdentity identity = ReadHidIdentity(device);
                entry.product = identity.product;
                entry.version = identity.version;
                HIDD_ATTRIBUTES attributes{};
                // HidD_GetAttributes expects the caller to have set Size beforehand.
                attributes.Size = 12;
                HidD_GetAttributes(device, &attributes);
                entry.vid = attributes.VendorID;
                entry.pid = attributes.ProductID;
            }
            CloseHandle(device);
        }
        return true;
    });
    // Nullopt means the walk failed; an empty vector means it worked and found no device.
    if (!listed) return std::nullopt;
    return headsets;
}
