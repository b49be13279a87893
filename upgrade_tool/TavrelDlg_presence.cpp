// Device presence: notices of arriving and leaving devices, and the scan
// that finds the configured headset among the present HID interfaces,
// shows its identity and connects to it (the session does the work; its
// events show it).
#include "TavrelDlg.h"

void CTavrelDlg::RegisterDeviceNotify() {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    for (const GUID& guid : {GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_DISK}) {
        filter.dbcc_classguid = guid;
        if (!RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE))
            MessageBox(L"Registration failed !", L"Tip", MB_ICONERROR | MB_OK);
    }
}

BOOL CTavrelDlg::OnDeviceChange(UINT nEventType, DWORD_PTR /*dwData*/) {
    if (nEventType == DBT_DEVICEARRIVAL)
        OnDeviceArrival();
    else if (nEventType == DBT_DEVICEREMOVECOMPLETE)
        OnDeviceRemoveComplete();
    return TRUE;
}

void CTavrelDlg::OnDeviceArrival() {
    OutputDebugStringW(L"Hid device ARRIVAL [Add]\n");
    // After the settle time the session scans (then re-scans for late
    // nodes and rights); during a download the scan waits for its end.
    m_session->Arrived();
}

void CTavrelDlg::OnDeviceRemoveComplete() {
    OutputDebugStringW(L"Hid device REMOVECOMPLETE [Remove] \n");
    m_session->Removed();
}

// The ids were the session's from the start (the same m_strVid and
// m_strPid): the scan matches them as numbers and as path texts.
void CTavrelDlg::ScanHidDevices(std::wstring /*vid*/, std::wstring /*pid*/) { m_session->Scan(); }
