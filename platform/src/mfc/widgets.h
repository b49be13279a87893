// The Qt widgets behind the layer's windows. Each widget knows its
// permanent CWnd (a property) and its control id; user input and painting
// become the messages Windows would send.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "platform/mfc_gdi.h"
#include "platform/win32_types.h"

class CWnd;

namespace platform {

inline constexpr const char* kCWndProperty = "qelvaro_cwnd";
inline constexpr const char* kControlIdProperty = "qelvaro_ctrl_id";
inline constexpr const char* kFontProperty = "qelvaro_font";
inline constexpr const char* kTimerIdProperty = "qelvaro_timer_id";
inline constexpr const char* kBigIconProperty = "qelvaro_icon_big";
inline constexpr const char* kSmallIconProperty = "qelvaro_icon_small";

// Sends msg to the permanent CWnd of widget (if any) through its
// WindowProc. Returns false when the widget has no CWnd.
bool SendToWidget(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);

// Asks the control's parent window, through WM_CTLCOLOR, how to colour
// the control's text. Fills dc and returns true when a handler chose a text
// colour.
bool RequestControlColour(QWidget* control, UINT kind, CDC& dc);

QColor ToQColor(COLORREF color);
COLORREF ToColorRef(const QColor& color);

// The top-level window of a CDialog.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(QWidget* parent);
    bool isPainting() const { return painting_; }

    void accept() override;
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void sendCommand(int id);
    bool painting_ = false;
};

// A static text control: left-aligned or centred, word-wrapped text, in the
// colour its parent's OnCtlColor chooses.
class StaticControl : public QWidget {
public:
    StaticControl(const QString& text, bool centred, QWidget* parent);
    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool centred_;
};

class EditControl : public QLineEdit {
public:
    explicit EditControl(QWidget* parent) : QLineEdit(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ListBoxControl : public QListWidget {
public:
    explicit ListBoxControl(QWidget* parent) : QListWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PushButtonControl : public QPushButton {
public:
    PushButtonControl(const QString& text, QWidget* parent);
};

class ProgressControl : public QProgressBar {
public:
    explicit ProgressControl(QWidget* parent);
};

}  // namespace platform
