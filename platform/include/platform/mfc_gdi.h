// Fonts and device contexts.
//
// A CDC is what a handler paints with: inside the window's paint event
// (CPaintDC in OnPaint) it draws on the window; handed to OnCtlColor it only
// collects the text colour and background mode the control will paint with.
#pragma once

#include <memory>

#include "win32_types.h"
#include "win32_user.h"

class QFont;
class QPainter;
class CWnd;
class CDC;

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[32];
};

inline constexpr BYTE DEFAULT_CHARSET = 1;

// Screen capabilities (hdc null or any DC): LOGPIXELSX/Y are the screen's
// logical dots per inch, 96 when no screen is known.
int GetDeviceCaps(HDC hdc, int index);

class CFont {
public:
    CFont();
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // A font of pointSize tenths of a point: the logical font is all zero but
    // for the face, DEFAULT_CHARSET and the height, -|MulDiv(LOGPIXELSY,
    // pointSize, 720)| pixels. Fails if the font exists already.
    BOOL CreatePointFont(int pointSize, LPCWSTR faceName, CDC* dc = nullptr);
    // lfHeight in tenths of a point, converted as CreatePointFont does.
    BOOL CreatePointFontIndirect(const LOGFONTW* logFont, CDC* dc = nullptr);
    // lfHeight < 0: character height in pixels; > 0: cell height; 0: default.
    BOOL CreateFontIndirect(const LOGFONTW* logFont);
    BOOL DeleteObject();
    int GetLogFont(LOGFONTW* logFont) const;
    bool IsCreated() const { return font_ != nullptr; }

    // The Qt font asked for (its family is the face name; fontconfig picks
    // the face that is installed).
    const QFont* GetQFont() const { return font_.get(); }

private:
    LOGFONTW logFont_{};
    std::unique_ptr<QFont> font_;
};

class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return reinterpret_cast<HDC>(const_cast<CDC*>(this)); }
    static CDC* FromHandle(HDC hdc) { return reinterpret_cast<CDC*>(hdc); }

    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return textColor_; }
    // Draws the icon at its system size (SM_CXICON x SM_CYICON).
    BOOL DrawIcon(int x, int y, HICON icon);
    // Fills the rectangle with the window's background.
    void FillBackground(const RECT& rect);

    // Layer internals: the painter (null when the DC cannot paint); the
    // text colour a control starts a colour request with, and whether a
    // handler chose one.
    QPainter* painter() const { return painter_; }
    void ResetForColourRequest(COLORREF text);
    bool textColorChosen() const { return textColorChosen_; }

protected:
    QPainter* painter_ = nullptr;
    CWnd* window_ = nullptr;

private:
    COLORREF textColor_ = 0;
    bool textColorChosen_ = false;
};

// The paint DC of a window, for OnPaint. It paints only while the window's
// paint event runs; created at another time (OnPaint called directly) it
// paints nothing and asks for a repaint instead, as BeginPaint outside
// WM_PAINT leaves nothing to draw.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
};
