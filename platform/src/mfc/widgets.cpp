/*
 * Turns Qt events into window messages for the CWnd recorded on each widget. A dialog's keys,
 * close requests and painting become WM_COMMAND, WM_CLOSE and WM_PAINT. Before a text control
 * paints, it sends WM_CTLCOLOR to its parent with a CDC that has no painter, then draws with the
 * text colour a handler left there. These messages go through SendToWidget, which calls WindowProc
 * directly, so the answer is ready when it returns.
 */
#include "widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "platform/mfc_wnd.h"
#include "platform/win32_user.h"

namespace platform {

bool SendToWidget(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    CWnd* wnd = CWnd::FromWidget(widget);
    // Without a CWnd, result is left untouched; the return value tells the caller.
    if (!wnd) return false;
    LRESULT r = wnd->WindowProc(message, wParam, lParam);
    if (result) *result = r;
    return true;
}

QColor ToQColor(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

COLORREF ToColorRef(const QColor& color) {
    return RGB(static_cast<BYTE>(color.red()), static_cast<BYTE>(color.green()), static_cast<BYTE>(color.blue()));
}

bool RequestControlColour(QWidget* control, UINT kind, CDC& dc) {
    const QPalette& palette = control->palette();
    dc.ResetForColourRequest(ToColorRef(palette.color(QPalette::WindowText)));
    QWidget* parent = control->parentWidget();
    if (!parent) return false;
    CtlColorRequest request{CWnd::FromWidget(control), kind};
    // The request may live on the stack because the send is finished before this function returns.
    // The brush the handler returns is dropped; only the text colour in dc counts.
    SendToWidget(parent, WM_CTLCOLOR, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), reinterpret_cast<LPARAM>(&request));
    return dc.textColorChosen();
}

// A control whose text colour a handler chose shows it in its palette's
// text roles; one without gets its inherited palette back. Changing the
// palette repaints once more, with the same answer, so this settles.
static void ApplyChosenTextColour(QWidget* control, bool chosen, COLORREF color, QPalette::ColorRole role) {
    QPalette palette = control->palette();
    if (chosen) {
        QColor wanted = ToQColor(color);
        // setPalette brings on another paint, so a colour already in place must not be set again,
        // or painting would never settle.
        if (palette.color(QPalette::Active, role) != wanted || palette.color(QPalette::Inactive, role) != wanted) {
            palette.setColor(QPalette::Active, role, wanted);
            palette.setColor(QPalette::Inactive, role, wanted);
            control->setPalette(palette);
        }
    } else if (control->testAttribute(Qt::WA_SetPalette)) {
        // An empty palette restores inheritance and clears WA_SetPalette, so the next paint skips
        // this step.
        control->setPalette(QPalette());
    }
}

DialogWindow::DialogWindow(QWidget* parent) : QDialog(parent) {}

void DialogWindow::sendCommand(int id) {
    // The low word holds the id and the high word BN_CLICKED, so IDOK and IDCANCEL arrive like
    // clicks on buttons with those ids.
    SendToWidget(this, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

// Whatever asks Qt's dialog to end goes the way Windows sends it: as a
// command the message map can take.
void DialogWindow::accept() { sendCommand(IDOK); }
void DialogWindow::reject() { sendCommand(IDCANCEL); }

void DialogWindow::paintEvent(QPaintEvent* event) {
    // CPaintDC opens a painter only while this flag is set, so it must be set before WM_PAINT goes
    // out.
    painting_ = true;
    if (!SendToWidget(this, WM_PAINT, 0, 0)) QDialog::paintEvent(event);
    painting_ = false;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries KeypadModifier and must still act as Enter, so that flag is not
    // counted as a modifier.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            sendCommand(IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // Enter clicks the button that has the focus and means IDOK elsewhere. A disabled
            // button with the focus swallows the key.
            auto* button = qobject_cast<QPushButton*>(focusWidget());
            if (button && button->window() == this) {
                if (button->isEnabled()) button->click();
            } else {
                sendCommand(IDOK);
            }
            return;
        }
        case Qt::Key_F1:
            sendCommand(static_cast<int>(ID_HELP));
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The dialog decides, as WM_CLOSE does; ending it goes through EndDialog.
    event->ignore();
    SendToWidget(this, WM_CLOSE, 0, 0);
}

StaticControl::StaticControl(const QString& text, bool centred, QWidget* parent)
    : QWidget(parent), text_(text), centred_(centred) {
    setFocusPolicy(Qt::NoFocus);
}

void StaticControl::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void StaticControl::paintEvent(QPaintEvent*) {
    CDC dc;
    // The CDC only carries the colour; drawing starts once the parent has answered. When disabled,
    // the palette's disabled colour wins over a handler's choice.
    bool chosen = RequestControlColour(this, CTLCOLOR_STATIC, dc);
    QColor color = !isEnabled() ? palette().color(QPalette::Disabled, QPalette::WindowText)
                   : chosen     ? ToQColor(dc.GetTextColor())
                                : palette().color(QPalette::WindowText);
    QPainter painter(this);
    painter.setPen(color);
    painter.setFont(font());
    int flags = Qt::TextWordWrap | Qt::AlignTop | (centred_ ? Qt::AlignHCenter : Qt::AlignLeft);
    painter.drawText(rect(), flags, text_);
}

void EditControl::paintEvent(QPaintEvent* event) {
    CDC dc;
    // A disabled or read-only edit asks as a static control does.
    UINT kind = isEnabled() && !isReadOnly() ? CTLCOLOR_EDIT : CTLCOLOR_STATIC;
    bool chosen = RequestControlColour(this, kind, dc);
    // Must come before the base class paints, since that reads the palette. A disabled edit drops
    // the chosen colour and shows its inherited one.
    ApplyChosenTextColour(this, chosen && isEnabled(), dc.GetTextColor(), QPalette::Text);
    QLineEdit::paintEvent(event);
}

void ListBoxControl::paintEvent(QPaintEvent* event) {
    CDC dc;
    bool chosen = RequestControlColour(this, CTLCOLOR_LISTBOX, dc);
    ApplyChosenTextColour(this, chosen && isEnabled(), dc.GetTextColor(), QPalette::Text);
    QListWidget::paintEvent(event);
}

PushButtonControl::PushButtonControl(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Enter is the dialog's business (DialogWindow::keyPressEvent).
    setAutoDefault(false);
    setDefault(false);
}

ProgressControl::ProgressControl(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    // QProgressBar starts with a value below its minimum; this puts it at the start of the range.
    setValue(0);
    setTextVisible(false);
}

}  // namespace platform
