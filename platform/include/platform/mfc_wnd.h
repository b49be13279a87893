// CWnd: a window of the layer, a Qt widget seen through the Windows calls.
//
// A CWnd is attached to a widget (a dialog, or one of its controls); the
// widget belongs to its dialog and the CWnd never deletes it. Every
// operation may be called from any thread: off the UI thread it runs on the
// UI thread and returns when done, as SendMessage does on Windows. So the
// UI thread must never block waiting for a thread that makes window calls
// (wait with an event loop instead).
#pragma once

#include <map>
#include <string>

#include "mfc_gdi.h"
#include "mfc_message_map.h"
#include "win32_types.h"
#include "win32_user.h"

class QWidget;
class QTimer;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The permanent CWnd of a window (the one its messages go to).
    static CWnd* FromHandle(HWND hwnd);
    // The window with the keyboard focus, if it belongs to this process.
    static CWnd* GetFocus();

    // Messages: through this window's message map, then DefWindowProc.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Queues the message for the UI thread's event loop and returns at once;
    // a message for a window destroyed meanwhile is dropped.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Dialog items.
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int id, LPCWSTR text);
    int GetDlgItemText(int id, std::wstring& text) const;  // length in characters
    UINT GetDlgItemText(int id, LPWSTR text, int capacity) const;

    // Text, visibility, state.
    void SetWindowText(LPCWSTR text);
    void GetWindowText(std::wstring& text) const;
    int GetWindowText(LPWSTR text, int capacity) const;
    int GetWindowTextLength() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    CWnd* SetFocus();
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();

    // Fonts and icons.
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;

    // A modal message box owned by this window; returns IDOK, IDCANCEL,
    // IDYES or IDNO.
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);

    // Timers: WM_TIMER with the id every elapse milliseconds, until killed or
    // the window is destroyed. Setting an existing id restarts it.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void (*timerProc)(HWND, UINT, UINT_PTR, DWORD) = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // Default handlers, for derived handlers to call on.
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT ctlColor);
    afx_msg BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    afx_msg BOOL OnQueryEndSession();  // TRUE: the session may end

    // Layer internals.
    QWidget* GetWidget() const { return widget_; }
    static CWnd* FromWidget(const QWidget* widget);
    void Attach(QWidget* widget);  // becomes the permanent CWnd of widget
    void Detach();
    BOOL SubclassDlgItem(int id, CWnd* parent);

protected:
    // What a window does with a message no handler took.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    QWidget* widget_ = nullptr;

    DECLARE_MESSAGE_MAP()
};

// The brush that the dialog's background is painted with.
HBRUSH GetDialogBackgroundBrush();
