// Dialog template 102. Positions and sizes in dialog units; the order is
// the tab order. The five small controls of the top row overlap the
// attention line: the dialog hides them as it starts.
#include "dialog_102.h"

#include "platform/win32_user.h"
#include "resource.h"

namespace {

using platform::ControlKind;
using platform::DialogItemTemplate;

// Part of every item's style: a control without WS_VISIBLE would stay hidden until code shows it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
// ES_AUTOHSCROLL lets the text scroll sideways, so input is not limited to what fits in the narrow
// boxes.
constexpr DWORD kEdit = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
// WS_GROUP makes each text begin a new group of controls; without WS_TABSTOP the Tab key passes
// over it.
constexpr DWORD kLeftText = kChild | WS_GROUP | SS_LEFT;
constexpr DWORD kCentredText = kChild | WS_GROUP | SS_CENTER;

// Each row gives kind, id, text, x, y, width, height, style and extended style. The captions share
// IDC_STATIC, so they cannot be told apart by id; texts that change at run time need ids of their
// own. EXIT begins at 227 and is 44 wide, so it ends at 271, level with the progress bar (15 +
// 256).
constexpr DialogItemTemplate kItems[] = {
    {ControlKind::PushButton, IDCANCEL, L"EXIT", 227, 3, 44, 13, kButton, 0},
    {ControlKind::PushButton, IDC_CONNECT, L"Connect", 181, 3, 44, 13, kButton, 0},
    {ControlKind::PushButton, IDC_UPGRADE, L"UpgradeFW", 193, 55, 79, 17, kButton, 0},
    {ControlKind::ListBox, IDC_LOG, L"", 112, 3, 19, 15,
     kChild | WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0},
    {ControlKind::Edit, IDC_VID, L"", 32, 57, 42, 13, kEdit, 0},
    {ControlKind::Edit, IDC_PID, L"", 99, 57, 42, 13, kEdit, 0},
    {ControlKind::Static, IDC_STATIC, L"VID:", 16, 59, 13, 8, kLeftText, 0},
    {ControlKind::Static, IDC_STATIC, L"PID:", 83, 59, 16, 8, kLeftText, 0},
    {ControlKind::ProgressBar, IDC_PROGRESS, L"", 15, 35, 256, 13, kChild | WS_BORDER, WS_EX_DLGMODALFRAME},
    {ControlKind::Edit, IDC_INDEX, L"", 174, 57, 15, 13, kEdit | ES_NUMBER, 0},
    {ControlKind::Static, IDC_STATIC, L"Index:", 153, 59, 20, 8, kLeftText, 0},
    {ControlKind::PushButton, IDC_SEND, L"send data", 101, 6, 44, 15, kButton, 0},
    {ControlKind::Edit, IDC_SEND_DATA, L"", 107, 3, 24, 16, kEdit, 0},
    {ControlKind::Static, IDC_STATIC, L"Upgrade progress:", 16, 24, 64, 9, kLeftText, 0},
    {ControlKind::Static, IDC_STATIC, L"Connection status:", 16, 81, 62, 11, kLeftText, 0},
    {ControlKind::Static, IDC_CONN_STATUS, L"Default", 83, 80, 189, 11, kLeftText, 0},
    {ControlKind::Static, IDC_STATIC, L"VER:", 26, 116, 16, 8, kLeftText, 0},
    {ControlKind::Static, IDC_STATIC, L"Product:", 16, 100, 27, 8, kLeftText, 0},
    {ControlKind::Static, IDC_PRODUCT, L"- - - - - - - - -", 46, 99, 95, 12, kLeftText, 0},
    {ControlKind::Static, IDC_VERSION, L"- - - - - - - - -", 46, 115, 95, 10, kLeftText, 0},
    {ControlKind::Static, IDC_RESULT, L"Default", 179, 100, 91, 26, kCentredText, 0},
    {ControlKind::Static, IDC_ATTENTION, L"Attention: Do not plug or unplug devices during the upgrade process!", 14, 7,
     257, 13, kCentredText, 0},
};

}  // namespace

// DS_SETFONT makes the 9 point font count, and dialog units are measured from that font, so
// another font or size rescales the whole layout. Items must fit within 288 by 138: the lowest,
// IDC_RESULT, ends at 126 (100 + 26).
const platform::DialogTemplate kDialog102{
    IDD_QELVARO_DIALOG,
    0,
    0,
    288,
    138,
    L"Tavrel",
    9,
    L"Microsoft Sans Serif",
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    WS_EX_APPWINDOW,
    kItems,
};
