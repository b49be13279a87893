// Device presence: notices of arriving and leaving devices, and the scan
// that finds the configured headset among the present HID interfaces,
// shows its identity and connects to it.
#include <cstdio>
#include <memory>

#include "CharConv.h"
#include "NumberText.h"
#include "TavrelDlg.h"
#include "platform/win32_file.h"
#include "platform/win32_hid.h"
#include "platform/win32_setupapi.h"

namespace {

constexpr DWORD kDetailBufferSize = 1024;
constexpr DWORD kDetailFixedPartSize = 6;
// The product string buffer holds 128 characters (Windows: 256 bytes of
// UTF-16; wide characters are 4 bytes here).
constexpr int kProductChars = 128;

// True when text occurs in path, and not at its very start: an empty text
// (found at position 0) never matches.
bool FoundAfterStart(const std::wstring& path, const std::wstring& text) {
    const std::size_t at = path.find(text);
    return at != std::wstring::npos && at > 0;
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
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        MessageBox(L"Get device info rrror !", L"Tip", MB_ICONERROR | MB_OK);
        return;
    }
    auto buffer = std::make_unique<BYTE[]>(kDetailBufferSize);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
    detail->cbSize = kDetailFixedPartSize;

    SP_DEVINFO_DATA deviceInfo{};
    deviceInfo.cbSize = 28;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &deviceInfo); ++i) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = 28;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &interfaceData)) continue;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, kDetailBufferSize, nullptr, nullptr))
            continue;
        const std::wstring path = detail->DevicePath;
        if (!FoundAfterStart(path, vid) || !FoundAfterStart(path, pid)) continue;

        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) continue;

        // A failed attribute query leaves the version 0 ("V_0").
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = 12;
        HidD_GetAttributes(device, &attributes);
        char version[32];
        std::snprintf(version, sizeof version, "V_%x", attributes.VersionNumber);
        CCharConv conv;
        std::unique_ptr<wchar_t[]> versionText(conv.AnsiToWide(version));

        WCHAR product[kProductChars] = {};
        HidD_GetProductString(device, product, sizeof product);

        m_pProductText->SetWindowText(product);
        m_pVersionText->SetWindowText(versionText.get());
        CloseHandle(device);
        OnBnClickedConnect();
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
}
