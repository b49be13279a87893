/*
 * Offers the SetupAPI calls over a DeviceInfoSet, which SetupDiGetClassDevsW makes and
 * SetupDiDestroyDeviceInfoList deletes. In between, a caller counts an index up from 0 until
 * ERROR_NO_MORE_ITEMS and passes each interface record on to get its path. The index travels in
 * the record's Reserved field, so a record has meaning only with the set that filled it.
 */
#include <cstddef>
#include <cstring>
#include <vector>

#include "device_info_set.h"
#include "platform/win32_error.h"
#include "platform/win32_setupapi.h"

namespace {

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

using platform::DeviceInfoSet;

// Null for a destroyed set or a handle of another kind, with the error already set for the caller.
DeviceInfoSet* SetOf(HDEVINFO set) {
    auto* s = platform::FromHandle<DeviceInfoSet>(set);
    if (!s) SetLastError(ERROR_INVALID_HANDLE);
    return s;
}

}  // namespace

void HidD_GetHidGuid(GUID* hidGuid) {
    if (hidGuid) *hidGuid = kHidGuid;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR /*enumerator*/, HWND /*parent*/, DWORD flags) {
    if (!classGuid || !(*classGuid == kHidGuid) || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto list = platform::ListPresentHidInterfaces();
    if (!list) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return platform::ToHandle(new DeviceInfoSet(std::move(*list)));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* deviceInfo) {
    DeviceInfoSet* s = SetOf(set);
    if (!s || !deviceInfo) return FALSE;
    if (index >= s->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    deviceInfo->ClassGuid = kHidGuid;
    deviceInfo->DevInst = index;
    deviceInfo->Reserved = index;
    return TRUE;
}

// memberIndex runs over the whole set whatever deviceInfo says; as each device has one interface,
// one index finds both.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* /*deviceInfo*/, const GUID* interfaceClass,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) {
    DeviceInfoSet* s = SetOf(set);
    if (!s || !interfaceData || !interfaceClass || !(*interfaceClass == kHidGuid)) return FALSE;
    if (memberIndex >= s->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    interfaceData->InterfaceClassGuid = kHidGuid;
    interfaceData->Flags = 0;
    interfaceData->Reserved = memberIndex;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* /*deviceInfo*/) {
    DeviceInfoSet* s = SetOf(set);
    if (!s || !interfaceData || interfaceData->Reserved >= s->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring& path = s->paths[interfaceData->Reserved];
    // The terminator counts too: with a 4-byte WCHAR, a path of 70 characters needs 4 + 71 * 4 =
    // 288 bytes.
    const std::size_t needed =
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR);
    // Stored before the size check, so a first call without a buffer fails but learns the size for
    // the second.
    if (requiredSize) *requiredSize = static_cast<DWORD>(needed);
    if (!detail || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    DeviceInfoSet* s = SetOf(set);
    if (!s) return FALSE;
    // The destructor also ends the lookup of this set's paths; files opened earlier keep their own
    // copy of the facts.
    delete s;
    return TRUE;
}
