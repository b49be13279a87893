// Wrappers of the common controls a dialog binds with DDX_Control.
#pragma once

#include <string>

#include "mfc_wnd.h"

// A list box (a QListWidget).
class CListBox : public CWnd {
public:
    // Index of the new line, or -1 without a window.
    int AddString(LPCWSTR text);
    int GetCount() const;
    int GetText(int index, std::wstring& text) const;  // length, or -1
    int DeleteString(int index);                       // the lines left, or -1
    void ResetContent();
};

// A progress bar (a QProgressBar). Its range starts as 0 to 100; positions
// outside the range are held at its ends. PBM_SETRANGE, PBM_SETPOS,
// PBM_GETPOS and PBM_GETRANGE do the same through SendMessage.
class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper);
    void GetRange(int& lower, int& upper) const;
    int SetPos(int position);  // the previous position
    int GetPos() const;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
