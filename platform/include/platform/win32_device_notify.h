// Device notifications for a window, on a udev monitor.
//
// RegisterDeviceNotificationW with a DEV_BROADCAST_DEVICEINTERFACE_W filter
// watches one interface class: GUID_DEVINTERFACE_USB_DEVICE is udev's
// "usb"/"usb_device", GUID_DEVINTERFACE_DISK is "block"/"disk". Each "add"
// of such a device sends the window WM_DEVICECHANGE with DBT_DEVICEARRIVAL,
// each "remove" DBT_DEVICEREMOVECOMPLETE; lParam points at a
// DEV_BROADCAST_DEVICEINTERFACE_W that holds the class and the device's
// path. Notices are delivered on the UI thread from the Qt event loop. A
// registration ends with UnregisterDeviceNotification or with the window.
#pragma once

#include "win32_types.h"

inline constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
inline constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};

inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Null when the filter names another class, the window does not exist, or
// udev cannot be watched.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID notificationFilter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
