// Device presence: notification registration, notices, and the scan for
// the configured headset. Filled by the presence work; until then the
// dialog registers nothing and finds nothing.
#include "TavrelDlg.h"

void CTavrelDlg::RegisterDeviceNotify() {}

void CTavrelDlg::ScanHidDevices(std::wstring /*vid*/, std::wstring /*pid*/) {}

BOOL CTavrelDlg::OnDeviceChange(UINT /*nEventType*/, DWORD_PTR /*dwData*/) { return TRUE; }
