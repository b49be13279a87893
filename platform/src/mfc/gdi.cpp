/*
 * Carries font and device-context calls over to Qt. A font request in tenths of a point becomes a
 * pixel height through the screen's dpi, then a QFont kept beside the LOGFONTW it was made from. A
 * device context draws only when it has a QPainter; without one it still records the text colour,
 * which is how controls' colour requests are answered. A paint context gets its painter only while
 * the dialog window is inside its paint event.
 */
#include "platform/mfc_gdi.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "font_substitutes.h"
#include "icons.h"
#include "platform/mfc_wnd.h"
#include "widgets.h"

int GetDeviceCaps(HDC, int index) {
    if (index != LOGPIXELSX && index != LOGPIXELSY) return 0;
    QScreen* screen =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    // With no GUI application or screen, 96 dpi lets font heights still be computed.
    if (!screen) return 96;
    qreal dpi = index == LOGPIXELSX ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return static_cast<int>(std::lround(dpi));
}

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreatePointFont(int pointSize, LPCWSTR faceName, CDC* dc) {
    LOGFONTW logFont{};
    logFont.lfCharSet = DEFAULT_CHARSET;
    logFont.lfHeight = pointSize;
    if (faceName) std::wcsncpy(logFont.lfFaceName, faceName, 31);
    return CreatePointFontIndirect(&logFont, dc);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* logFont, CDC* dc) {
    if (!logFont) return FALSE;
    LOGFONTW converted = *logFont;
    int dpiY = GetDeviceCaps(dc ? dc->GetSafeHdc() : nullptr, LOGPIXELSY);
    // The height comes in tenths of a point, 720 to the inch: 90 at 96 dpi gives 96 * 90 / 720 =
    // 12, stored as -12. The negative sign makes CreateFontIndirect take it as the pixel size
    // without scaling.
    converted.lfHeight = -std::abs(MulDiv(dpiY, logFont->lfHeight, 720));
    return CreateFontIndirect(&converted);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* logFont) {
    // An object holds one font at a time; DeleteObject must come before another create.
    if (!logFont || font_) return FALSE;
    platform::InstallFontSubstitutes();
    logFont_ = *logFont;
    // A caller's face name may fill the whole array, and fromWCharArray needs the terminator.
    logFont_.lfFaceName[31] = L'\0';
    auto font = std::make_unique<QFont>();
    font->setFamily(QString::fromWCharArray(logFont_.lfFaceName));
    if (logFont_.lfHeight < 0) {
        font->setPixelSize(static_cast<int>(-logFont_.lfHeight));
    } else if (logFont_.lfHeight > 0) {
        // A cell height includes the internal leading, about a fifth of it.
        font->setPixelSize(std::max(1, static_cast<int>(logFont_.lfHeight * 4 / 5)));
    }
    if (logFont_.lfWeight > 0) font->setWeight(static_cast<QFont::Weight>(std::clamp<int>(logFont_.lfWeight, 1, 1000)));
    font->setItalic(logFont_.lfItalic != 0);
    font->setUnderline(logFont_.lfUnderline != 0);
    font->setStrikeOut(logFont_.lfStrikeOut != 0);
    font_ = std::move(font);
    return TRUE;
}

BOOL CFont::DeleteObject() {
    if (!font_) return FALSE;
    font_.reset();
    logFont_ = LOGFONTW{};
    return TRUE;
}

int CFont::GetLogFont(LOGFONTW* logFont) const {
    if (!logFont || !font_) return 0;
    *logFont = logFont_;
    return static_cast<int>(sizeof(LOGFONTW));
}

CDC::CDC() = default;
CDC::~CDC() = default;

void CDC::ResetForColourRequest(COLORREF text) {
    // Starts from the control's own colour. The cleared flag then shows whether a handler called
    // SetTextColor, even with that same colour.
    textColor_ = text;
    textColorChosen_ = false;
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF previous = textColor_;
    textColor_ = color;
    textColorChosen_ = true;
    if (painter_) painter_->setPen(platform::ToQColor(color));
    return previous;
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    const QImage* image = platform::IconImage(icon);
    // An unknown handle fails, but a known icon succeeds even when there is no painter to draw it.
    if (!image) return FALSE;
    if (painter_) {
        painter_->setRenderHint(QPainter::SmoothPixmapTransform);
        painter_->drawImage(QRect(x, y, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)), *image);
    }
    return TRUE;
}

void CDC::FillBackground(const RECT& rect) {
    if (!painter_ || !window_ || !window_->GetWidget()) return;
    painter_->fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
                       window_->GetWidget()->palette().color(QPalette::Window));
}

CPaintDC::CPaintDC(CWnd* window) {
    window_ = window;
    QWidget* widget = window ? window->GetWidget() : nullptr;
    auto* dialogWindow = dynamic_cast<platform::DialogWindow*>(widget);
    if (dialogWindow && dialogWindow->isPainting()) {
        painter_ = new QPainter(widget);
    } else if (widget) {
        // Qt allows painting on a widget only within its paint event, so here the context stays
        // without a painter and asks for a repaint.
        widget->update();
    }
}

CPaintDC::~CPaintDC() { delete painter_; }
