// Resource and control identifiers of the upgrade tool.
#pragma once

inline constexpr unsigned int IDD_QELVARO_DIALOG = 102;
inline constexpr unsigned int IDR_MAINFRAME = 128;

// Control numbers must stay distinct within a dialog, because a lookup by number cannot tell two
// equal ones apart.
inline constexpr int IDC_CONNECT = 1000;
inline constexpr int IDC_UPGRADE = 1002;
inline constexpr int IDC_LOG = 1003;
inline constexpr int IDC_VID = 1004;
inline constexpr int IDC_PID = 1005;
inline constexpr int IDC_PROGRESS = 1006;
inline constexpr int IDC_INDEX = 1007;
inline constexpr int IDC_SEND = 1009;
inline constexpr int IDC_SEND_DATA = 1010;
inline constexpr int IDC_CONN_STATUS = 1012;
inline constexpr int IDC_PRODUCT = 1013;
inline constexpr int IDC_VERSION = 1014;
inline constexpr int IDC_RESULT = 1015;
inline constexpr int IDC_ATTENTION = 1016;
// Conventional Windows number for labels that need no lookup, so several controls may share -1.
inline constexpr int IDC_STATIC = -1;
