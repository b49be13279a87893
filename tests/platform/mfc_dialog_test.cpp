// The MFC-shaped layer on real Qt widgets offscreen: templates in dialog
// units, focus, keys, message maps, timers, calls from other threads,
// colour requests, message boxes and the common controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "dialog_driver.h"
#include "probe_dialog.h"

namespace {

using qelvaro_test::RunModal;

// Position and size relative to the parent widget, the same origin that the template's coordinates
// have for a control placed directly in the dialog.
QRect Geometry(CWnd* wnd) { return wnd->GetWidget()->geometry(); }

TEST(Template, IsLaidOutInDialogUnitsOfTheDialogFont) {
    CProbeDlg dlg;
    RunModal(dlg, [&] {
        // The dialog font: 9 points at the screen's dots per inch.
        const QFont& font = dlg.GetWidget()->font();
        // Points are 1/72 inch: at 96 dots per inch, 9 * 96 / 72 gives a font of 12 pixels.
        EXPECT_EQ(font.pixelSize(), MulDiv(9, GetDeviceCaps(nullptr, LOGPIXELSY), 72));
        QFontMetrics metrics(font);
        // The average letter width, rounded to the nearest pixel. If the 52 letters take 338
        // pixels, 338 / 26 is 13 and (13 + 1) / 2 gives 7.
        int average = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        platform::DialogBaseUnits units = dlg.GetBaseUnits();
        EXPECT_EQ(units.cx, average);
        EXPECT_EQ(units.cy, metrics.height());

        // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
        // base height. With base units of 7 by 15, 140 by 90 units become 245 by 169 pixels, as
        // MulDiv rounds 168.75 up.
        EXPECT_EQ(dlg.GetWidget()->size(), QSize(MulDiv(140, units.cx, 4), MulDiv(90, units.cy, 8)));
        EXPECT_EQ(Geometry(dlg.GetDlgItem(IDC_P_EDIT)), QRect(MulDiv(50, units.cx, 4), MulDiv(22, units.cy, 8),
                                                              MulDiv(60, units.cx, 4), MulDiv(12, units.cy, 8)));
        EXPECT_EQ(Geometry(dlg.GetDlgItem(IDC_P_STATIC)).topLeft(),
                  QPoint(MulDiv(4, units.cx, 4), MulDiv(40, units.cy, 8)));

        std::wstring title;
        dlg.GetWindowText(title);
        EXPECT_EQ(title, L"Probe");
        EXPECT_FALSE(dlg.GetDlgItem(IDC_P_HIDDEN)->IsWindowVisible());
        EXPECT_FALSE(dlg.GetDlgItem(IDC_P_EDIT_OFF)->IsWindowEnabled());
    });
}

TEST(Template, FocusGoesToTheFirstVisibleEnabledTabStop) {
    CProbeDlg dlg;
    // Compares pointers, so the focus and the lookup by id must lead to the same CWnd object.
    RunModal(dlg, [&] { EXPECT_EQ(CWnd::GetFocus(), dlg.GetDlgItem(IDC_P_BUTTON)); });
}

TEST(DataExchange, BindsMembersToTheirControlsForTheDialogsLife) {
    CProbeDlg dlg;
    RunModal(dlg, [&] {
        // The lookup must give the dialog's own member and not some other wrapper of the control,
        // so that both ways of reaching it act on one object.
        EXPECT_EQ(dlg.GetDlgItem(IDC_P_LIST), &dlg.m_list);
        EXPECT_EQ(dlg.GetDlgItem(IDC_P_PROGRESS), &dlg.m_progress);
        EXPECT_EQ(dlg.m_list.AddString(L"first"), 0);
        EXPECT_EQ(dlg.m_list.AddString(L"second"), 1);
        std::wstring text;
        // GetText returns the length without the terminating null: 6 for "second".
        EXPECT_EQ(dlg.m_list.GetText(1, text), 6);
        EXPECT_EQ(text, L"second");
        // With two strings the indexes are 0 and 1, so 2 is out of range and gives -1. A deletion
        // that works returns how many strings remain, and the later ones move up.
        EXPECT_EQ(dlg.m_list.DeleteString(2), -1);
        EXPECT_EQ(dlg.m_list.DeleteString(0), 1);
        EXPECT_EQ(dlg.m_list.GetText(0, text), 6);
        EXPECT_EQ(text, L"second");
    });
    // The members outlive the window: once the dialog has ended they are detached, with null
    // handles.
    EXPECT_EQ(dlg.m_list.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_progress.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(Progress, HoldsThePositionInsideItsRange) {
    CProbeDlg dlg;
    RunModal(dlg, [&] {
        // Starting from -1 shows that GetRange really wrote both values, the lower one being 0.
        int lower = -1, upper = -1;
        dlg.m_progress.GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 100);
        // The low word is the lower limit and the high word the upper. The new range also pulls
        // the position from 0 up to 10, which is why the first step expects 10 as the previous
        // value.
        dlg.m_progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(10, 20));
        struct {
            // Setting returns the former position and clamps the new one: 5 after 15 returns 15
            // and leaves 10, and 25 then returns 10 and leaves 20.
            int set, previous, now;
        } steps[] = {{15, 10, 15}, {5, 15, 10}, {25, 10, 20}, {20, 20, 20}};
        for (const auto& s : steps) {
            EXPECT_EQ(dlg.m_progress.SetPos(s.set), s.previous) << s.set;
            EXPECT_EQ(dlg.m_progress.GetPos(), s.now) << s.set;
        }
        EXPECT_EQ(dlg.m_progress.SendMessage(PBM_GETPOS), 20);
    });
}

// ---- Keys and commands ---------------------------------------------------

struct KeyCase {
    // One key press and its outcome. The text names the case in the test's name, so it must be
    // unique and made of letters, digits and underscores.
    const char* what;
    int focus;  // control with the focus
    Qt::Key key;
    INT_PTR result;  // -2: still up afterwards
    int clicks;
    int helps;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, ReachTheDialogAsWindowsSendsThem) {
    const KeyCase& c = GetParam();
    // The application object is shared by the tests of this process, so its count is compared with
    // the value from before and not with zero.
    int helpsBefore = theProbeApp.helpRequests;
    CProbeDlg dlg;
    INT_PTR result = RunModal(dlg, [&] {
        CWnd* focus = dlg.GetDlgItem(c.focus);
        // Set explicitly, because the dialog opens with the focus on the button.
        focus->SetFocus();
        QTest::keyClick(focus->GetWidget(), c.key);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dlg.buttonClicks, c.clicks);
    EXPECT_EQ(dlg.secondHandlerCalls, 0);
    EXPECT_EQ(theProbeApp.helpRequests - helpsBefore, c.helps);
}

// Return and the keypad's Enter are different keys to Qt; the edit case uses one and the list case
// the other. On the button the key clicks it and leaves the dialog up, elsewhere it ends the
// dialog with IDOK.
INSTANTIATE_TEST_SUITE_P(Dialog, Keys,
                         ::testing::Values(KeyCase{"enter_on_button_clicks_it", IDC_P_BUTTON, Qt::Key_Return, -2, 1, 0},
                                           KeyCase{"space_on_button_clicks_it", IDC_P_BUTTON, Qt::Key_Space, -2, 1, 0},
                                           KeyCase{"enter_in_edit_is_ok", IDC_P_EDIT, Qt::Key_Return, IDOK, 0, 0},
                                           KeyCase{"enter_in_list_is_ok", IDC_P_LIST, Qt::Key_Enter, IDOK, 0, 0},
                                           KeyCase{"escape_is_cancel", IDC_P_EDIT, Qt::Key_Escape, IDCANCEL, 0, 0},
                                           KeyCase{"f1_reaches_the_application", IDC_P_EDIT, Qt::Key_F1, -2, 0, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Commands, TheCloseBoxIsTheCancelCommand) {
    CProbeDlg dlg;
    EXPECT_EQ(RunModal(dlg, [&] { dlg.GetWidget()->close(); }), IDCANCEL);
}

TEST(Commands, EndDialogWhileInitialisingNeverShowsTheDialog) {
    CProbeDlg dlg;
    // Makes the probe end itself with 5 during its initialisation, before a modal loop starts.
    dlg.endInInitDialog = 5;
    bool ranInside = false;
    // A marker that an event loop would run at once; it stays false if DoModal returns without
    // having entered one.
    QTimer::singleShot(0, [&] { ranInside = true; });
    EXPECT_EQ(dlg.DoModal(), 5);
    EXPECT_FALSE(ranInside);  // no modal loop ran
    // Lets the pending marker fire now, while the local variable it writes to still exists.
    QApplication::processEvents();
}

TEST(Commands, ADialogRunsOnlyOnceAtATime) {
    CProbeDlg dlg;
    INT_PTR inner = 0;
    // Called from inside the running dialog; the inner call must return -1 at once instead of
    // opening a second loop.
    RunModal(dlg, [&] { inner = dlg.DoModal(); });
    EXPECT_EQ(inner, -1);
}

// ---- Timers --------------------------------------------------------------

TEST(Timers, TickUntilKilledEvenFromTheirOwnHandler) {
    CProbeDlg dlg;
    RunModal(dlg, [&] {
        dlg.onTimer = [&](UINT_PTR id) {
            // Kills the timer from its own handler at exactly the third tick, so a count above 3
            // later means that it went on.
            if (id == 10 && std::count(dlg.timerTicks.begin(), dlg.timerTicks.end(), 10) == 3) dlg.KillTimer(10);
        };
        EXPECT_EQ(dlg.SetTimer(10, 10), 10u);
        ASSERT_TRUE(WaitUntil([&] { return std::count(dlg.timerTicks.begin(), dlg.timerTicks.end(), 10) >= 3; }));
        // Timer 11 runs on; timer 10, killed, ticks no more meanwhile.
        dlg.SetTimer(11, 10);
        // Five ticks at the same 10 ms period give timer 10 ample time to show itself if it were
        // still alive.
        ASSERT_TRUE(WaitUntil([&] { return std::count(dlg.timerTicks.begin(), dlg.timerTicks.end(), 11) >= 5; }));
        EXPECT_EQ(std::count(dlg.timerTicks.begin(), dlg.timerTicks.end(), 10), 3);
        EXPECT_TRUE(dlg.KillTimer(11));
        // False both for a timer already killed and, on the next line, for an id that was not set.
        EXPECT_FALSE(dlg.KillTimer(11));
        EXPECT_FALSE(dlg.KillTimer(12));
    });
}

// ---- Other threads -------------------------------------------------------

TEST(OtherThreads, WindowCallsRunOnTheUiThreadAndReturnWhenDone) {
    CProbeDlg dlg;
    // RunModal is called on this thread, which makes it the one that owns the window.
    std::thread::id uiThread = std::this_thread::get_id();
    LRESULT answer = 0;
    std::wstring readBack;
    BOOL enabledAfter = TRUE;
    INT_PTR result = RunModal(dlg, [&] {
        std::thread worker([&] {
            CWnd* text = dlg.GetDlgItem(IDC_P_STATIC);
            text->SetWindowText(L"from the worker");
            text->GetWindowText(readBack);
            // Sends 41 and expects 42 back, so the result of the handler, and not just the
            // message, has crossed between the threads.
            answer = dlg.SendMessage(WM_APP, 41, 0);
            dlg.GetDlgItem(IDC_P_BUTTON)->EnableWindow(FALSE);
            enabledAfter = dlg.GetDlgItem(IDC_P_BUTTON)->IsWindowEnabled();
            // The last of the worker's calls: once this timer ticks, the calls before it have been
            // carried out.
            dlg.SetTimer(20, 10);
        });
        // The UI thread keeps serving the worker's calls while it waits.
        ASSERT_TRUE(WaitUntil([&] { return std::count(dlg.timerTicks.begin(), dlg.timerTicks.end(), 20) >= 1; }));
        // Joined after the wait and not instead of it. A blocked UI thread could not serve the
        // worker's calls, and each side would wait for the other.
        worker.join();
        std::thread ender([&] {
            dlg.KillTimer(20);
            dlg.EndDialog(9);
        });
        // Keeps the event loop turning until EndDialog from the other thread has hidden the
        // window, for the same reason.
        ASSERT_TRUE(WaitUntil([&] { return !dlg.GetWidget()->isVisible(); }));
        ender.join();
    });
    EXPECT_EQ(result, 9);
    EXPECT_EQ(readBack, L"from the worker");
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(dlg.appMessageThread, uiThread);
    EXPECT_FALSE(enabledAfter);
}

// ---- Colour requests -----------------------------------------------------

TEST(ColourRequests, ColourStaticAndEditTextsAsTheHandlerSays) {
    CProbeDlg dlg;
    dlg.staticColour = RGB(0, 0, 255);
    dlg.editColour = RGB(0, 160, 0);
    RunModal(dlg, [&] {
        const QRect area = qelvaro_test::ControlRect(*dlg.GetDlgItem(IDC_P_STATIC));
        // Counts pixels of the exact colour in a rendering of the dialog. Antialiased edges of the
        // letters differ from it, so the test asks for more than 10 and not for a precise number.
        EXPECT_GT(qelvaro_test::CountPixels(qelvaro_test::Render(dlg), area, qRgb(0, 0, 255)), 10);
        auto* edit = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_P_EDIT)->GetWidget());
        EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Text), QColor(0, 160, 0));
        // The disabled edit is left as it is.
        auto* off = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_P_EDIT_OFF)->GetWidget());
        // Qt sets this attribute when a widget is given a palette of its own, so it must still be
        // clear here.
        EXPECT_FALSE(off->testAttribute(Qt::WA_SetPalette));
    });
}

// ---- Message boxes -------------------------------------------------------

struct BoxCase {
    // One kind of box: the flags passed in, the button to press, and the answer and icon they
    // should lead to.
    const char* what;
    UINT type;
    QMessageBox::StandardButton press;
    int result;
    QMessageBox::Icon icon;
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.what; }

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, AreModalOwnedByTheWindowAndAnswer) {
    const BoxCase& c = GetParam();
    CProbeDlg dlg;
    int answer = 0;
    RunModal(dlg, [&] {
        // Queued before the box exists, because MessageBox blocks until it is answered. The timer
        // fires in the box's own event loop, where it is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), "qelvaro_message_box");
            EXPECT_EQ(box->parentWidget(), dlg.GetWidget());
            EXPECT_EQ(box->text(), "Device disconnect !");
            EXPECT_EQ(box->windowTitle(), "Tip");
            EXPECT_EQ(box->icon(), c.icon);
            box->button(c.press)->click();
        });
        answer = dlg.MessageBox(L"Device disconnect !", L"Tip", c.type);
    });
    EXPECT_EQ(answer, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxes,
    ::testing::Values(BoxCase{"error_ok", MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK, QMessageBox::Critical},
                      BoxCase{"question_no", MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question},
                      BoxCase{"warning_cancel", MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL,
                              QMessageBox::Warning}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Fonts ---------------------------------------------------------------

TEST(Fonts, PointFontsAreNegativePixelHeights) {
    // The heights in the table below hold at 96 dots per inch.
    ASSERT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
    struct {
        int tenths;
        LONG height;
    } sizes[] = {{90, -12}, {100, -13}, {210, -28}, {75, -10}};
    for (const auto& s : sizes) {
        CFont font;
        ASSERT_TRUE(font.CreatePointFont(s.tenths, L"Microsoft Sans Serif"));
        LOGFONTW lf{};
        font.GetLogFont(&lf);
        EXPECT_EQ(lf.lfHeight, s.height) << s.tenths;
        EXPECT_EQ(font.GetQFont()->pixelSize(), -s.height);
        // Refused while the object still holds a font; after DeleteObject the same object can take
        // a new one.
        EXPECT_FALSE(font.CreatePointFont(s.tenths, L"Other"));  // one font per object
        EXPECT_TRUE(font.DeleteObject());
        EXPECT_TRUE(font.CreatePointFont(s.tenths, L"Other"));
    }
}

}  // namespace
