// Running the real dialog offscreen in a test: a modal run with checks made
// while the dialog is up, and looks at its rendered pixels.
#pragma once

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/mfc.h"

namespace qelvaro_test {

// Runs dlg modally; whileUp runs once the dialog is shown and may end it.
// A dialog still up afterwards (a failed check) is ended with -2.
inline INT_PTR RunModal(CDialog& dlg, const std::function<void()>& whileUp) {
    QTimer::singleShot(0, [&] {
        whileUp();
        if (dlg.GetWidget() && dlg.GetWidget()->isVisible()) dlg.EndDialog(-2);
    });
    return dlg.DoModal();
}

inline QImage Render(const CWnd& wnd) {
    return wnd.GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The control's rectangle within its dialog's rendered image.
inline QRect ControlRect(const CWnd& control) { return control.GetWidget()->geometry(); }

inline int CountPixels(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

// A key press as the user makes it: to the widget with the focus, from
// where an unused key travels up to the dialog.
inline void PressKey(const CWnd* target, Qt::Key key) { QTest::keyClick(target->GetWidget(), key); }

inline QString Text(const CWnd* wnd) {
    std::wstring text;
    wnd->GetWindowText(text);
    return QString::fromStdWString(text);
}

}  // namespace qelvaro_test
