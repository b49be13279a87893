// Device presence: notices of arriving and leaving devices, and the scan
// that finds the configured headset among the present HID interfaces,
// shows its identity and connects to it.
#include <cerrno>
#include <cstring>
#include <memory>

#include "CharConv.h"
#include "HidInterfaceScan.h"
#include "NumberText.h"
#include "TavrelDlg.h"
#include "platform/device_node.h"
#include "platform/win32_error.h"
#include "platform/win32_file.h"

namespace {

// The system's text for an errno value, widened.
std::wstring ErrnoText(int error) {
    char text[256];
    CCharConv conv;
    std::unique_ptr<wchar_t[]> wide(conv.AnsiToWide(strerror_r(error, text, sizeof text)));
    return wide.get();
}

}  // namespace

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
    // The re-scan runs unless this scan connects; meanwhile a scan that
    // cannot open the headset says nothing yet.
    StartRescan();
    ScanHidDevices(m_strVid, m_strPid);
    if (g_nConnectState == 1) StopRescan();
    OnPaint();
}

void CTavrelDlg::OnDeviceRemoveComplete() {
    OutputDebugStringW(L"Hid device REMOVECOMPLETE [Remove] \n");
    // The plug-in is over: its re-scan and a held Connect end, and the next
    // one may tell about missing rights again.
    StopRescan();
    StopHeldConnect();
    m_bAccessTipShown = false;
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
    m_bScanOpened = false;
    m_accessDenied.clear();
    // An ID of 0 is no ID: it would match digits of any path, and Connect
    // would hand the library "any device".
    if (!IsDeviceId(vid) || !IsDeviceId(pid)) return;
    const bool listed = ForEachMatchingInterface(vid, pid, [this](const std::wstring& path) {
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            // Passed over: the next match is tried. A lack of rights is
            // kept, to tell the user why nothing connects.
            const int cause = errno;
            if (GetLastError() == ERROR_ACCESS_DENIED)
                m_accessDenied.push_back(platform::DeviceNodeOfInterfacePath(path) + L": " + ErrnoText(cause));
            return true;
        }
        const HidIdentity identity = ReadHidIdentity(device);
        m_pProductText->SetWindowText(identity.product.c_str());
        m_pVersionText->SetWindowText(identity.version.c_str());
        CloseHandle(device);
        m_bScanOpened = true;
        OnBnClickedConnect();
        return false;  // only the first interface that matches and opens
    });
    if (!listed) MessageBox(L"Get device info rrror !", L"Tip", MB_ICONERROR | MB_OK);
    if (!RescanRunning()) TellAccessDenied();
}
