// The list of present HID interfaces, as the SetupAPI calls give it, on
// libudev. A set is a snapshot of the hidraw devices present when it was
// made; each device of the set has exactly one interface.
//
// Interface paths are spelled as Windows spells them, lowercase:
//   \\?\hid#vid_1a2b&pid_3c4d&mi_00#hidraw0#{4d1e55b2-f16f-11cf-88cb-001111000030}
// so that configured "vid"/"pid" texts written for Windows find the headset.
// CreateFileW maps such a path back to its /dev/hidrawN node.
#pragma once

#include "platform/win32_types.h"

using HDEVINFO = void*;
using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

// The path text follows the cbSize field. Callers set cbSize to the size of
// the fixed part of the Windows record (6); it is not checked here.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};

void HidD_GetHidGuid(GUID* hidGuid);

// INVALID_HANDLE_VALUE when the device list cannot be read. Only the HID
// interface class with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE is offered.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* deviceInfo);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, const GUID* interfaceClass,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
// FALSE with ERROR_INSUFFICIENT_BUFFER when the path does not fit; the size
// needed is stored in *requiredSize when given.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* deviceInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
