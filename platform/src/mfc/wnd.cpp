/*
 * Implements CWnd on top of a QWidget that it refers to but does not delete. Attach records the
 * CWnd as a property of the widget and FromWidget reads it back, so a widget leads to one CWnd at
 * a time, and an HWND is the widget's address. Calls such as SetWindowText and ShowWindow go
 * through RunOnUiThread, so a worker thread can make them and waits for the result. Messages pass
 * through WindowProc: the message map first, then DefWindowProc for what no handler took. Icons,
 * fonts and control ids are kept as widget properties, not in the CWnd.
 */
#include "platform/mfc_wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>
#include <cwchar>

#include "icons.h"
#include "platform/ui_thread.h"
#include "widgets.h"

using platform::RunOnUiThread;

namespace {

QString ToQString(LPCWSTR text) { return text ? QString::fromWCharArray(text) : QString(); }

std::wstring ToWide(const QString& text) { return text.toStdWString(); }

// StaticControl declares no Q_OBJECT, so only dynamic_cast can recognise it. The title is the last
// choice, for top-level widgets; another child, such as a list box, reads as empty.
QString WidgetText(const QWidget* w) {
    if (auto* s = dynamic_cast<const platform::StaticControl*>(w)) return s->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (w->isWindow()) return w->windowTitle();
    return QString();
}

// Tests the kinds in the same order as WidgetText, so that a text set here is the one read back
// there.
void SetWidgetText(QWidget* w, const QString& text) {
    if (auto* s = dynamic_cast<platform::StaticControl*>(w))
        s->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (w->isWindow())
        w->setWindowTitle(text);
}

// The widget may have other QTimer children, so only those carrying the id property count.
// KillTimer clears that property, which hides a timer still waiting to be deleted.
QTimer* FindTimer(QWidget* w, UINT_PTR id) {
    for (QTimer* t : w->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        if (t->property(platform::kTimerIdProperty).isValid() &&
            t->property(platform::kTimerIdProperty).toULongLong() == id)
            return t;
    return nullptr;
}

struct Brush {
    int unused;
};
// Holds no colour: its address serves as a distinct, non-null brush handle.
Brush g_dialogBrush{0};

}  // namespace

HBRUSH GetDialogBackgroundBrush() { return reinterpret_cast<HBRUSH>(&g_dialogBrush); }

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// Otherwise the widget's property would still point at the destroyed object.
CWnd::~CWnd() { Detach(); }

void CWnd::Attach(QWidget* widget) {
    // Sets up the queue for calls from worker threads. It does nothing once the queue exists, off
    // the UI thread, or before there is an application.
    platform::PrepareUiThreadCalls();
    widget_ = widget;
    m_hWnd = reinterpret_cast<HWND>(widget);
    widget->setProperty(platform::kCWndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
}

void CWnd::Detach() {
    // After SubclassDlgItem the property names a different CWnd, and clearing it then would cut
    // that one off from its messages.
    if (widget_ && CWnd::FromWidget(widget_) == this) widget_->setProperty(platform::kCWndProperty, QVariant());
    widget_ = nullptr;
    m_hWnd = nullptr;
}

CWnd* CWnd::FromWidget(const QWidget* widget) {
    if (!widget) return nullptr;
    QVariant v = widget->property(platform::kCWndProperty);
    return v.isValid() ? reinterpret_cast<CWnd*>(v.value<quintptr>()) : nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd) { return FromWidget(reinterpret_cast<QWidget*>(hwnd)); }

CWnd* CWnd::GetFocus() {
    return RunOnUiThread([]() -> CWnd* {
        QWidget* focus = QApplication::focusWidget();
        // With no focus widget in the application, as when another program is active, the modal
        // window still remembers which child had the focus.
        if (!focus && QApplication::activeModalWidget()) focus = QApplication::activeModalWidget()->focusWidget();
        return FromWidget(focus);
    });
}

BOOL CWnd::SubclassDlgItem(int id, CWnd* parent) {
    return RunOnUiThread([&]() -> BOOL {
        CWnd* item = parent ? parent->GetDlgItem(id) : nullptr;
        if (!item) return FALSE;
        // The item's present CWnd serves only to find the widget. Attaching then takes its place,
        // so the control's messages reach this object's message map from now on.
        QWidget* w = item->GetWidget();
        Attach(w);
        return TRUE;
    });
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return RunOnUiThread([&]() -> LRESULT { return widget_ ? WindowProc(message, wParam, lParam) : 0; });
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* widget = RunOnUiThread([&] { return widget_; });
    if (!widget) return FALSE;
    // The lambda holds the widget, not this CWnd. The CWnd is looked up on delivery, so one
    // detached by then is not called, and Qt drops the call if the widget is deleted first. The
    // parameters travel as plain numbers, so whatever they point to must live until delivery.
    QMetaObject::invokeMethod(
        widget, [widget, message, wParam, lParam] { platform::SendToWidget(widget, message, wParam, lParam); },
        Qt::QueuedConnection);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The handler's result stands only if OnWndMsg reports the message as handled; otherwise the
    // default's result replaces it.
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            // Agrees to the end of the session; the 0 of the default branch would count as a
            // refusal.
            return TRUE;
        case WM_SETTEXT:
            if (widget_) SetWidgetText(widget_, ToQString(reinterpret_cast<LPCWSTR>(lParam)));
            return TRUE;
        case WM_SETICON: {
            if (!widget_) return 0;
            const char* property = wParam == ICON_BIG ? platform::kBigIconProperty : platform::kSmallIconProperty;
            // A property never set reads as 0, which is the null icon handle.
            auto previous = static_cast<LRESULT>(widget_->property(property).value<quintptr>());
            widget_->setProperty(property, QVariant::fromValue(static_cast<quintptr>(lParam)));
            QIcon icon;
            // setWindowIcon replaces the whole icon, so it is rebuilt from both sizes; setting the
            // small one alone would lose the big one. A null or unknown handle adds nothing.
            for (const char* p : {platform::kBigIconProperty, platform::kSmallIconProperty}) {
                if (const QImage* image =
                        platform::IconImage(reinterpret_cast<HICON>(widget_->property(p).value<quintptr>())))
                    icon.addPixmap(QPixmap::fromImage(*image));
            }
            widget_->setWindowIcon(icon);
            return previous;
        }
        case WM_ICONERASEBKGND: {
            CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(wParam));
            RECT rect;
            GetClientRect(&rect);
            if (dc) dc->FillBackground(rect);
            return TRUE;
        }
        case WM_CTLCOLOR:
            // Leaves the text colour alone, so the control counts it as not chosen and keeps its
            // own.
            return reinterpret_cast<LRESULT>(GetDialogBackgroundBrush());
        case WM_DEVICECHANGE:
            return TRUE;
        default:
            return 0;
    }
}

void CWnd::OnPaint() {
    // Qt has painted the background; a window of the layer draws nothing more.
    CPaintDC dc(this);
}

void CWnd::OnTimer(UINT_PTR) {}

HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* control, UINT ctlColor) {
    // Packs the arguments back into the form WM_CTLCOLOR carries, with control and kind behind
    // lParam.
    platform::CtlColorRequest request{control, ctlColor};
    return reinterpret_cast<HBRUSH>(
        DefWindowProc(WM_CTLCOLOR, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(&request)));
}

BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }

BOOL CWnd::OnQueryEndSession() { return TRUE; }

CWnd* CWnd::GetDlgItem(int id) const {
    return RunOnUiThread([&]() -> CWnd* {
        if (!widget_) return nullptr;
        for (QWidget* child : widget_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            QVariant v = child->property(platform::kControlIdProperty);
            // Only direct children are searched, and the first match wins. The isValid test
            // matters because a child without an id would read as 0 and match a search for 0.
            if (v.isValid() && v.toInt() == id) return FromWidget(child);
        }
        return nullptr;
    });
}

int CWnd::GetDlgCtrlID() const {
    return RunOnUiThread(
        [&]() -> int { return widget_ ? widget_->property(platform::kControlIdProperty).toInt() : 0; });
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) {
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, std::wstring& text) const {
    // A missing item thus gives an empty text and 0, not the caller's old content.
    text.clear();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return static_cast<int>(text.size());
}

UINT CWnd::GetDlgItemText(int id, LPWSTR text, int capacity) const {
    CWnd* item = GetDlgItem(id);
    if (!item) {
        // Keeps the buffer a valid, empty string when there is no such item.
        if (text && capacity > 0) text[0] = L'\0';
        return 0;
    }
    return static_cast<UINT>(item->GetWindowText(text, capacity));
}

// Goes out as a message so that a message map can handle it. The pointer need only last for this
// call, because SendMessage waits.
void CWnd::SetWindowText(LPCWSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

void CWnd::GetWindowText(std::wstring& text) const {
    text = RunOnUiThread([&]() -> std::wstring { return widget_ ? ToWide(WidgetText(widget_)) : std::wstring(); });
}

int CWnd::GetWindowText(LPWSTR text, int capacity) const {
    if (!text || capacity <= 0) return 0;
    std::wstring all;
    GetWindowText(all);
    // Keeps room for the terminator: with capacity 5, the text "Settings" is cut to "Sett" and 4
    // is returned.
    size_t n = all.size() < static_cast<size_t>(capacity - 1) ? all.size() : static_cast<size_t>(capacity - 1);
    std::wmemcpy(text, all.data(), n);
    text[n] = L'\0';
    return static_cast<int>(n);
}

// Counts the same units as GetWindowText, so a buffer needs this length plus one.
int CWnd::GetWindowTextLength() const {
    std::wstring all;
    GetWindowText(all);
    return static_cast<int>(all.size());
}

BOOL CWnd::ShowWindow(int command) {
    return RunOnUiThread([&]() -> BOOL {
        if (!widget_) return FALSE;
        // isHidden is the widget's own state: a control in a hidden dialog can count as visible
        // here, while IsWindowVisible needs its ancestors shown too.
        BOOL wasVisible = !widget_->isHidden();
        switch (command) {
            case SW_HIDE:
                widget_->hide();
                break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
                widget_->showMinimized();
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
                // showNormal resets a window state, which has meaning for top-level widgets only.
                widget_->isWindow() ? widget_->showNormal() : widget_->show();
                break;
            default:
                widget_->show();
                break;
        }
        return wasVisible;
    });
}

BOOL CWnd::IsWindowVisible() const {
    return RunOnUiThread([&]() -> BOOL { return widget_ && widget_->isVisible(); });
}

BOOL CWnd::EnableWindow(BOOL enable) {
    return RunOnUiThread([&]() -> BOOL {
        if (!widget_) return FALSE;
        // The result tells whether the window was disabled before, so disabling an enabled one
        // returns FALSE.
        BOOL wasDisabled = !widget_->isEnabled();
        widget_->setEnabled(enable != FALSE);
        return wasDisabled;
    });
}

BOOL CWnd::IsWindowEnabled() const {
    return RunOnUiThread([&]() -> BOOL { return widget_ && widget_->isEnabled(); });
}

CWnd* CWnd::SetFocus() {
    // Must be read before the focus moves.
    CWnd* previous = GetFocus();
    RunOnUiThread([&] {
        if (widget_) widget_->setFocus(Qt::OtherFocusReason);
    });
    return previous;
}

BOOL CWnd::IsIconic() const {
    return RunOnUiThread([&]() -> BOOL { return widget_ && widget_->isMinimized(); });
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) return;
    *rect = RunOnUiThread([&]() -> RECT {
        if (!widget_) return RECT{0, 0, 0, 0};
        return RECT{0, 0, widget_->width(), widget_->height()};
    });
}

void CWnd::Invalidate(BOOL) {
    RunOnUiThread([&] {
        if (widget_) widget_->update();
    });
}

void CWnd::UpdateWindow() {
    RunOnUiThread([&] {
        // repaint paints before it returns, while the update in Invalidate only schedules a paint.
        if (widget_) widget_->repaint();
    });
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    RunOnUiThread([&] {
        if (!widget_ || !font || !font->GetQFont()) return;
        // The widget gets its own copy of the QFont, but the property keeps the CFont's address
        // for GetFont, so the CFont must outlive that use. A null or uncreated font changes
        // nothing.
        widget_->setProperty(platform::kFontProperty, QVariant::fromValue(reinterpret_cast<quintptr>(font)));
        widget_->setFont(*font->GetQFont());
        if (redraw) widget_->update();
    });
}

CFont* CWnd::GetFont() const {
    return RunOnUiThread([&]() -> CFont* {
        if (!widget_) return nullptr;
        return reinterpret_cast<CFont*>(widget_->property(platform::kFontProperty).value<quintptr>());
    });
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    return RunOnUiThread([&]() -> HICON {
        if (!widget_) return nullptr;
        const char* p = bigIcon ? platform::kBigIconProperty : platform::kSmallIconProperty;
        return reinterpret_cast<HICON>(widget_->property(p).value<quintptr>());
    });
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return RunOnUiThread([&]() -> int {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The low hex digit of type picks the buttons and the next one the icon: 0x24 splits into
        // 0x20, the question icon, and 0x04, Yes and No. Button values not tested below get a
        // single OK.
        switch (type & 0xF0) {
            case MB_ICONERROR:
                icon = QMessageBox::Critical;
                break;
            case MB_ICONQUESTION:
                icon = QMessageBox::Question;
                break;
            case MB_ICONWARNING:
                icon = QMessageBox::Warning;
                break;
            case MB_ICONINFORMATION:
                icon = QMessageBox::Information;
                break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        if ((type & 0x0F) == MB_OKCANCEL) buttons = QMessageBox::Ok | QMessageBox::Cancel;
        if ((type & 0x0F) == MB_YESNO) buttons = QMessageBox::Yes | QMessageBox::No;
        QString title = caption ? ToQString(caption) : QApplication::applicationDisplayName();
        QMessageBox box(icon, title, ToQString(text), buttons, widget_);
        box.setObjectName(QStringLiteral("qelvaro_message_box"));
        // exec runs a nested event loop, so timers, posted messages and calls from workers are
        // still served while the box is open.
        switch (box.exec()) {
            case QMessageBox::Cancel:
                return IDCANCEL;
            case QMessageBox::Yes:
                return IDYES;
            case QMessageBox::No:
                return IDNO;
            default:
                return IDOK;
        }
    });
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void (*)(HWND, UINT, UINT_PTR, DWORD)) {
    return RunOnUiThread([&]() -> UINT_PTR {
        // 0 is the failure result, so it cannot serve as an id.
        if (!widget_ || id == 0) return 0;
        // Setting an id that is already running restarts its timer with the new interval instead
        // of adding a second one.
        QTimer* timer = FindTimer(widget_, id);
        if (!timer) {
            timer = new QTimer(widget_);
            timer->setProperty(platform::kTimerIdProperty, QVariant::fromValue(static_cast<qulonglong>(id)));
            // The CWnd is looked up at each tick, so one attached later receives WM_TIMER.
            QWidget* owner = widget_;
            QObject::connect(timer, &QTimer::timeout, owner,
                             [owner, id] { platform::SendToWidget(owner, WM_TIMER, id, 0); });
        }
        // Windows' shortest timer interval is 10 ms: 1 becomes 10, while 250 stays.
        timer->start(static_cast<int>(elapse < 10 ? 10 : elapse));
        return id;
    });
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return RunOnUiThread([&]() -> BOOL {
        QTimer* timer = widget_ ? FindTimer(widget_, id) : nullptr;
        if (!timer) return FALSE;
        // OnTimer may kill its own timer: let go of it once its signal is done.
        timer->stop();
        // Until the deletion happens, a SetTimer with the same id must make a new timer, not
        // restart this one.
        timer->setProperty(platform::kTimerIdProperty, QVariant());
        timer->deleteLater();
        return TRUE;
    });
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            // CDC::DrawIcon scales icons to this size.
            return 32;
        default:
            return 0;
    }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Qt's widgets need no class registration, so only the structure's size is checked, and it
    // must match exactly.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
