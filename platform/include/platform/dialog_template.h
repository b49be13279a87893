// Dialog templates as C++ data: the dialog and its controls, with positions
// and sizes in dialog units. The layer turns dialog units into pixels from
// the dialog font's average character width and height, as Windows does:
// x pixels = MulDiv(x, width, 4), y pixels = MulDiv(y, height, 8).
#pragma once

#include <span>

#include "win32_types.h"
#include "win32_user.h"

namespace platform {

enum class ControlKind {
    PushButton,   // "Button" with BS_PUSHBUTTON
    Edit,         // "Edit"
    ListBox,      // "ListBox"
    Static,       // "Static": SS_LEFT or SS_CENTER text
    ProgressBar,  // "msctls_progress32"
};

struct DialogItemTemplate {
    ControlKind kind;
    int id;  // -1 for items never addressed
    LPCWSTR text;
    short x, y, cx, cy;
    DWORD style;  // WS_CHILD | WS_VISIBLE | ... and the control's own styles
    DWORD exStyle;
};

struct DialogTemplate {
    UINT id;
    short x, y, cx, cy;
    LPCWSTR caption;
    WORD pointSize;  // of the dialog font (DS_SETFONT)
    LPCWSTR faceName;
    DWORD style;
    DWORD exStyle;
    std::span<const DialogItemTemplate> items;  // in tab order
};

// A dialog font's average character size in pixels, as Windows measures it:
// width = (extent of "A".."Z" "a".."z" / 26 + 1) / 2, height = the font's
// height (ascent + descent).
struct DialogBaseUnits {
    int cx;
    int cy;
};

inline RECT MapDialogUnits(const DialogBaseUnits& units, short x, short y, short cx, short cy) {
    int left = MulDiv(x, units.cx, 4);
    int top = MulDiv(y, units.cy, 8);
    return RECT{left, top, left + MulDiv(cx, units.cx, 4), top + MulDiv(cy, units.cy, 8)};
}

}  // namespace platform
