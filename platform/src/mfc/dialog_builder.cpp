/*
 * Turns a dialog template into a Qt window with its controls. The window is attached to its CWnd
 * first, then the font is set and measured, because sizes and positions in the template are in
 * units of that font. Controls are created in template order, each with its id, geometry, state
 * and a default wrapper, and button clicks are routed to the dialog as WM_COMMAND. Qt parents own
 * the widgets; the returned structure owns the wrappers.
 */
#include "dialog_builder.h"

#include <QFontMetrics>
#include <QRegularExpressionValidator>

#include "font_substitutes.h"
#include "platform/mfc_controls.h"
#include "platform/mfc_gdi.h"

namespace platform {
namespace {

// Right and bottom are exclusive: left 10 and right 60 make a width of 50.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

QString Text(LPCWSTR text) { return text ? QString::fromWCharArray(text) : QString(); }

// The parent owns the returned widget. WS_TABSTOP decides whether Tab reaches a control or just a
// click does.
QWidget* MakeControl(const DialogItemTemplate& item, QWidget* parent) {
    switch (item.kind) {
        case ControlKind::PushButton: {
            auto* b = new PushButtonControl(Text(item.text), parent);
            b->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            return b;
        }
        case ControlKind::Edit: {
            auto* e = new EditControl(parent);
            e->setText(Text(item.text));
            e->setFrame((item.style & WS_BORDER) != 0);
            // The validator accepts digits or nothing, so the field can still be emptied.
            if (item.style & ES_NUMBER)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
            e->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            return e;
        }
        case ControlKind::ListBox: {
            auto* l = new ListBoxControl(parent);
            l->setFrameShape((item.style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            l->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            l->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            return l;
        }
        case ControlKind::Static:
            return new StaticControl(Text(item.text), (item.style & 0x3) == SS_CENTER, parent);
        case ControlKind::ProgressBar:
            return new ProgressControl(parent);
    }
    // A kind without a case still gets a widget, so BuildDialog has something to place and wrap.
    return new QWidget(parent);
}

// The wrapper class matters for a progress bar, since CProgressCtrl::DefWindowProc is what answers
// the PBM_ messages.
std::unique_ptr<CWnd> MakeDefaultWrapper(ControlKind kind) {
    switch (kind) {
        case ControlKind::ListBox:
            return std::make_unique<CListBox>();
        case ControlKind::ProgressBar:
            return std::make_unique<CProgressCtrl>();
        default:
            return std::make_unique<CWnd>();
    }
}

}  // namespace

DialogBaseUnits MeasureBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    int extent = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Half the width of an upper and lower case pair, rounded: an extent of 390 over 26 pairs is
    // 15, and (15 + 1) / 2 gives 8.
    return DialogBaseUnits{(extent / 26 + 1) / 2, metrics.height()};
}

BuiltDialog BuildDialog(const DialogTemplate& t, CWnd& dialog, QWidget* parent) {
    auto* window = new DialogWindow(parent);
    dialog.Attach(window);

    // CustomizeWindowHint turns off Qt's default decorations, so the title bar and its buttons
    // appear as far as the template asks for them.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (t.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
    window->setWindowTitle(Text(t.caption));

    // The dialog font (DS_SETFONT): every control gets it, until a handler
    // gives one its own.
    InstallFontSubstitutes();
    QFont font(Text(t.faceName));
    // Points to pixels: 9 points at 96 pixels per inch is 12.
    font.setPixelSize(MulDiv(t.pointSize, GetDeviceCaps(nullptr, LOGPIXELSY), 72));
    window->setFont(font);
    DialogBaseUnits units = MeasureBaseUnits(font);

    // With the origin at 0, right and bottom are the client width and height in pixels.
    RECT client = MapDialogUnits(units, 0, 0, t.cx, t.cy);
    window->setFixedSize(client.right, client.bottom);
    // Horizontal units are quarters of the base width, vertical ones eighths of the base height: x
    // = 40 with a base width of 7 is 70 pixels.
    window->move(MulDiv(t.x, units.cx, 4), MulDiv(t.y, units.cy, 8));

    BuiltDialog built{window, units, {}};
    for (const DialogItemTemplate& item : t.items) {
        QWidget* control = MakeControl(item, window);
        // The template id is stored on the widget, which otherwise knows nothing of it.
        control->setProperty(kControlIdProperty, item.id);
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            // A click is the button's BN_CLICKED to its dialog.
            int id = item.id;
            // The window is the connection's context, so the link ends with it. A click on the
            // button with id IDOK arrives in CDialog's message map as that id with BN_CLICKED.
            QObject::connect(button, &QPushButton::clicked, window, [window, button, id] {
                SendToWidget(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(button));
            });
        }
        control->setGeometry(ToQRect(MapDialogUnits(units, item.x, item.y, item.cx, item.cy)));
        control->setEnabled((item.style & WS_DISABLED) == 0);
        // Hidden explicitly, because Qt shows children along with their parent unless told
        // otherwise.
        if (!(item.style & WS_VISIBLE)) control->setVisible(false);
        auto wrapper = MakeDefaultWrapper(item.kind);
        wrapper->Attach(control);
        built.controls.push_back(std::move(wrapper));
    }
    return built;
}

}  // namespace platform
