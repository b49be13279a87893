// Device presence: notices of arriving and leaving devices, and the scan
// that finds the configured headset among the present HID interfaces,
// shows its identity and connects to it.
#include "HidInterfaceScan.h"
#include "NumberText.h"
#include "TavrelDlg.h"
#include "platform/win32_file.h"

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
    // The library takes no call during a download: the scan runs once the
    // upgrade worker has ended.
    if (m_bUpgradeRunning) {
        m_bArrivalHeld = true;
        return;
    }
    Sleep(500);
    ScanHidDevices(m_strVid, m_strPid);
    OnPaint();
}

void CTavrelDlg::OnDeviceRemoveComplete() {
    OutputDebugStringW(L"Hid device REMOVECOMPLETE [Remove] \n");
    g_nConnectState = -1;
    m_progress.SendMessage(PBM_SETPOS, 0, 0);
    m_bStatusOk = 0;
    m_bResultOk = 0;
    m_pStatusText->SetWindowText(L"Not connected");
    m_pProductText->SetWindowText(L"- - - - - - - - -");
    m_pVersionText->SetWindowText(L"- - - - - - - - -");
    m_pResultText->SetWindowText(L"Default");
    OnPaint();
}

void CTavrelDlg::ScanHidDevices(std::wstring vid, std::wstring pid) {
    // An ID of 0 is no ID: it would match digits of any path, and Connect
    // would hand the library "any device".
    if (!IsDeviceId(vid) || !IsDeviceId(pid)) return;
    const bool listed = ForEachMatchingInterface(vid, pid, [this](const std::wstring& path) {
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) return true;  // passed over: the next match is tried
        const HidIdentity identity = ReadHidIdentity(device);
        m_pProductText->SetWindowText(identity.product.c_str());
        m_pVersionText->SetWindowText(identity.version.c_str());
        CloseHandle(device);
        OnBnClickedConnect();
        return false;  // only the first interface that matches and opens
    });
    if (!listed) MessageBox(L"Get device info rrror !", L"Tip", MB_ICONERROR | MB_OK);
}
