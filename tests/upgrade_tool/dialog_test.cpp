// The main dialog in this process, on the real widgets offscreen: how it
// closes, its fonts and colours, the minimised icon, the status channel,
// and the one-start rule of the application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QTimer>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "status_channel_object.h"
#include "TavrelApp.h"
#include "LogLine.h"
#include "TavrelDlg.h"
#include "dialog_driver.h"
#include "icon_128.h"
#include "stand_in_library.h"

CTavrelApp theApp;

namespace {

using qelvaro_test::CountPixels;
using qelvaro_test::PressKey;
using qelvaro_test::RunModal;
using qelvaro_test::StandIn;
using qelvaro_test::StandInLibrary;

// The exact colours searched for in rendered images; blended edge pixels of the text do not match
// them.
const QRgb kRed = qRgb(200, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);

// ---- Closing -------------------------------------------------------------

enum class CloseBy { EscOnUpgradeButton, EscInIndexBox, CloseBox, EnterInIndexBox };

struct CloseCase {
    const char* what;
    CloseBy how;
    INT_PTR result;
    // How often the device is released: once for each way that cancels, not at all when Enter ends
    // the dialog with IDOK.
    int releases;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class Closing : public ::testing::TestWithParam<CloseCase> {};

TEST_P(Closing, EndsTheDialogAndReleasesTheDeviceOnlyOnCancel) {
    int releases = 0;
    CTavrelDlg dlg;
    StandInLibrary& library = StandIn(dlg);
    // The counting function is put in place inside the callback, so the count covers what happens
    // from then on and not the dialog's start.
    INT_PTR result = RunModal(dlg, [&] {
        // The release calls, counted in the library's place.
        library.releaseDev = [&] {
            ++releases;
            return 1;
        };
        CWnd* index = dlg.GetDlgItem(IDC_INDEX);
        switch (GetParam().how) {
            case CloseBy::EscOnUpgradeButton:
                PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
                break;
            case CloseBy::EscInIndexBox:
                // The focus moves to the edit box first, so the key arrives there as if typed. The
                // case shows that the box does not keep Esc for itself.
                index->SetFocus();
                PressKey(index, Qt::Key_Escape);
                break;
            case CloseBy::CloseBox:
                // Goes through the window's close event, the same path as the close box in its
                // title bar.
                dlg.GetWidget()->close();
                break;
            // Enter in the box ends the dialog with IDOK, and the table expects no release on this
            // path.
            case CloseBy::EnterInIndexBox:
                index->SetFocus();
                PressKey(index, Qt::Key_Return);
                break;
        }
    });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(releases, GetParam().releases);
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing,
                         ::testing::Values(CloseCase{"esc", CloseBy::EscOnUpgradeButton, IDCANCEL, 1},
                                           CloseCase{"esc_in_index_box", CloseBy::EscInIndexBox, IDCANCEL, 1},
                                           CloseCase{"close_box", CloseBy::CloseBox, IDCANCEL, 1},
                                           CloseCase{"enter_in_index_box", CloseBy::EnterInIndexBox, IDOK, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Closing, WithoutABoundLibraryCallsNothing) {
    CTavrelDlg dlg;
    // The core's binding of a library that did not load.
    dlg.UseLibrary(std::make_unique<BoundLibrary>(LibraryEntryPoints{}, nullptr));
    // Cancelling would normally call the library's release. With the entry points empty, the
    // dialog has to pass over that call and still end with IDCANCEL.
    INT_PTR result = RunModal(dlg, [&] { PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape); });
    EXPECT_EQ(result, IDCANCEL);
}

TEST(Closing, EnterOnTheUpgradeButtonClicksItAndKeepsTheDialog) {
    CTavrelDlg dlg;
    bool stillUp = false;
    QString boxText;
    INT_PTR result = RunModal(dlg, [&] {
        // No headset connected: the click answers with a message box.
        QTimer::singleShot(0, [&] {
            // If the active modal window is the dialog itself or nothing, the cast gives null,
            // boxText stays empty and the comparison below fails without a crash.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxText = box->text();
                box->accept();
            }
        });
        // This does not return until the message box is closed. The timer above has to be queued
        // beforehand, since only the box's own event loop can run it; queued afterwards, the box
        // would never be answered.
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Return);
        stillUp = dlg.GetWidget()->isVisible();
        // 7 is neither IDOK (1) nor IDCANCEL (2), so getting it back proves that this call, and
        // not the Enter key, ended the dialog.
        dlg.EndDialog(7);
    });
    EXPECT_EQ(boxText, "Device disconnect !");
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(result, 7);
}

TEST(EventLog, KeepsItsNewestLinesOnly) {
    CTavrelDlg dlg;
    int count = 0;
    std::wstring first, last;
    RunModal(dlg, [&] {
        for (int i = 0; i < CTavrelDlg::kEventLogLines + 5; ++i) AddLogLine(L"line " + std::to_wstring(i));
        count = dlg.m_listLog.GetCount();
        dlg.m_listLog.GetText(0, first);
        dlg.m_listLog.GetText(count - 1, last);
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(count, CTavrelDlg::kEventLogLines);
    // Whatever the dialog logged of its own at its start left first.
    EXPECT_TRUE(first.ends_with(L" : line 5")) << first;
    // Only the end of the line is compared, because the date and time in front of it change with
    // each run.
    EXPECT_TRUE(last.ends_with(L" : line " + std::to_wstring(CTavrelDlg::kEventLogLines + 4))) << last;
}

// ---- Fonts ---------------------------------------------------------------

TEST(Fonts, AreMadeFromPointSizesInTheChineseSystemFace) {
    CTavrelDlg dlg;
    RunModal(dlg, [&] {
        struct Expect {
            CFont* font;
            LONG height;
            std::vector<int> controls;
        } expected[] = {{&dlg.m_fontResult, -28, {IDC_RESULT}},
                        {&dlg.m_fontStatus, -13, {IDC_CONN_STATUS}},
                        {&dlg.m_fontText, -13, {IDC_ATTENTION, IDC_PRODUCT, IDC_VERSION}}};
        // The expected heights hold at 96 dots per inch only: 21 points make 21 * 96 / 72 = 28
        // pixels, and 10 points make 13.3, so 13. Another resolution stops the test here instead
        // of failing each height.
        ASSERT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
        for (const Expect& e : expected) {
            LOGFONTW lf{};
            ASSERT_NE(e.font->GetLogFont(&lf), 0);
            // A negative height asks for the size of the characters without the internal leading,
            // hence the sign change when it is compared with Qt's pixel size.
            EXPECT_EQ(lf.lfHeight, e.height);
            EXPECT_EQ(lf.lfWeight, 0);
            EXPECT_EQ(lf.lfItalic, 0);
            EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
            EXPECT_EQ(std::wstring(lf.lfFaceName), L"\u5FAE\u8F6F\u96C5\u9ED1");
            for (int id : e.controls) {
                CWnd* control = dlg.GetDlgItem(id);
                // Compares addresses: the control has to use this very font object. The next check
                // then shows that the size also reached the Qt widget.
                EXPECT_EQ(control->GetFont(), e.font) << "control " << id;
                EXPECT_EQ(control->GetWidget()->font().pixelSize(), -e.height) << "control " << id;
            }
        }
        // Separate but equal objects for the status line and the texts.
        EXPECT_NE(dlg.GetDlgItem(IDC_CONN_STATUS)->GetFont(), dlg.GetDlgItem(IDC_PRODUCT)->GetFont());
    });
}

// ---- Colours -------------------------------------------------------------

struct ColourCase {
    const char* what;
    BYTE statusOk;
    BYTE resultOk;
    QRgb status;
    QRgb result;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.what; }

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, FollowTheFlagsAndTheAttentionLineStaysRed) {
    const ColourCase& c = GetParam();
    CTavrelDlg dlg;
    RunModal(dlg, [&] {
        // As every writer does: the flag first, then the text.
        dlg.m_bStatusOk = c.statusOk;
        dlg.m_pStatusText->SetWindowText(L"Connected Successful");
        dlg.m_bResultOk = c.resultOk;
        dlg.m_pResultText->SetWindowText(L"Successful");
        // Rendered after both texts are set, so that the image shows the colours chosen for the
        // new flags.
        QImage image = qelvaro_test::Render(dlg);
        struct Area {
            int id;
            QRgb colour;
        } areas[] = {{IDC_CONN_STATUS, c.status}, {IDC_RESULT, c.result}, {IDC_ATTENTION, kRed}};
        for (const Area& a : areas) {
            QRect rect = qelvaro_test::ControlRect(*dlg.GetDlgItem(a.id));
            // The colour the area must not show: green where red is expected, red otherwise.
            QRgb other = a.colour == kRed ? kGreen : kRed;
            // Asks for more than a few pixels of the pure colour, since a stray match proves no
            // text. Together with the zero for the other colour this shows that the whole text
            // follows its flag.
            EXPECT_GT(CountPixels(image, rect, a.colour), 10) << "control " << a.id;
            EXPECT_EQ(CountPixels(image, rect, other), 0) << "control " << a.id;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Flags, Colours,
                         ::testing::Values(ColourCase{"both_failed", 0, 0, kRed, kRed},
                                           ColourCase{"both_succeeded", 1, 1, kGreen, kGreen},
                                           ColourCase{"status_only", 1, 0, kGreen, kRed}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Colours, OtherControlsKeepTheirOwnColour) {
    CTavrelDlg dlg;
    RunModal(dlg, [&] {
        CDC dc;
        // Starts from a colour no control uses. Finding RGB(1, 2, 3) again after the call for
        // IDC_PRODUCT shows that the handler left the text colour alone.
        dc.ResetForColourRequest(RGB(1, 2, 3));
        HBRUSH brush = dlg.OnCtlColor(&dc, dlg.GetDlgItem(IDC_PRODUCT), CTLCOLOR_STATIC);
        EXPECT_EQ(brush, GetDialogBackgroundBrush());
        EXPECT_FALSE(dc.textColorChosen());
        EXPECT_EQ(dc.GetTextColor(), RGB(1, 2, 3));
        dlg.OnCtlColor(&dc, dlg.GetDlgItem(IDC_ATTENTION), CTLCOLOR_STATIC);
        // A COLORREF holds red in its lowest byte, then green, then blue: 0xC8 is red 200, and
        // 0x8000 below is green 128.
        EXPECT_EQ(dc.GetTextColor(), 0x000000C8u);
        dlg.m_bStatusOk = 1;
        dlg.OnCtlColor(&dc, dlg.GetDlgItem(IDC_CONN_STATUS), CTLCOLOR_STATIC);
        EXPECT_EQ(dc.GetTextColor(), 0x00008000u);
    });
}

// ---- Icon ----------------------------------------------------------------

TEST(Icon, IsA128PixelRgbaImage) {
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(kIcon128Png, static_cast<int>(kIcon128PngSize), "PNG"));
    EXPECT_EQ(icon.size(), QSize(128, 128));
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);      // transparent corner
    EXPECT_EQ(qAlpha(icon.pixel(64, 64)), 255);  // opaque tile
}

TEST(Icon, IsTheWindowIconAndTheDragIcon) {
    CTavrelDlg dlg;
    ASSERT_NE(dlg.m_hIcon, nullptr);
    // Equal handles mean that loading the same icon again yields the same object, which the
    // comparisons below rely on.
    EXPECT_EQ(dlg.m_hIcon, theApp.LoadIcon(IDR_MAINFRAME));
    RunModal(dlg, [&] {
        // TRUE asks for the large icon and FALSE for the small one; both are the same handle.
        EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
        EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
        EXPECT_FALSE(dlg.GetWidget()->windowIcon().isNull());
        EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.m_hIcon);
    });
}

TEST(Icon, IsDrawnCentredWhenTheWindowIsMinimised) {
    const QRgb badge = qRgb(0x2B, 0xB6, 0x73);  // the icon's upgrade badge
    CTavrelDlg dlg;
    RunModal(dlg, [&] {
        QImage normal = qelvaro_test::Render(dlg);
        dlg.ShowWindow(SW_MINIMIZE);
        ASSERT_TRUE(dlg.IsIconic());
        QImage iconic = qelvaro_test::Render(dlg);
        RECT client;
        dlg.GetClientRect(&client);
        int size = GetSystemMetrics(SM_CXICON);
        // The same rounding as the drawing has to use, or the rectangle is off by a pixel: a
        // client width of 101 with a 32 pixel icon gives (101 - 32 + 1) / 2 = 35.
        QRect iconRect((client.right - size + 1) / 2, (client.bottom - size + 1) / 2, size, size);
        EXPECT_GT(CountPixels(iconic, iconRect, badge), 0);
        // Equal counts for the whole image and for the rectangle mean that no badge pixel lies
        // outside it.
        EXPECT_EQ(CountPixels(iconic, iconic.rect(), badge), CountPixels(iconic, iconRect, badge));
        // The normal window shows none of this colour, so the pixels counted above can come only
        // from the icon.
        EXPECT_EQ(CountPixels(normal, normal.rect(), badge), 0);
        dlg.ShowWindow(SW_RESTORE);
        EXPECT_FALSE(dlg.IsIconic());
    });
}

// ---- Status channel ------------------------------------------------------

struct stat ChannelStat() {
    // Starts zeroed, so when the object cannot be opened the caller sees mode 0 and size 0 and its
    // checks fail.
    struct stat st {};
    int fd = ::shm_open(ChannelObject().c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        ::fstat(fd, &st);
        ::close(fd);
    }
    return st;
}

// The two states the name can be in when the dialog starts: free, or still held by an object that
// nobody removed.
enum class Before { Absent, LeftByAKilledProcess };
void PrintTo(Before b, std::ostream* os) { *os << (b == Before::Absent ? "absent" : "left_by_a_killed_process"); }

class StatusChannel : public ::testing::TestWithParam<Before> {};

TEST_P(StatusChannel, IsCreatedOwnerOnlyAndZeroed) {
    ::shm_unlink(ChannelObject().c_str());
    // Shared memory objects outlive the process that made them. The leftover has the right size
    // but is full of 'J', so the zero check below passes only if the dialog clears a block it
    // finds.
    if (GetParam() == Before::LeftByAKilledProcess) {
        int fd = ::shm_open(ChannelObject().c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // A new object has size 0 and gets its length here.
        ASSERT_EQ(::ftruncate(fd, 128), 0);
        char junk[128];
        std::memset(junk, 'J', sizeof junk);
        ASSERT_EQ(::write(fd, junk, sizeof junk), 128);
        ::close(fd);
    }
    CTavrelDlg dlg;
    RunModal(dlg, [&] {
        // A failed ASSERT leaves only this callback, not the test, so the unlink at the end is
        // still reached.
        ASSERT_NE(dlg.m_hSharedMem, nullptr);
        ASSERT_NE(dlg.m_pSharedMem, nullptr);
        struct stat st = ChannelStat();
        // The mask keeps the permission bits and drops the file type. 0600 means read and write
        // for the owner and nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 128);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(dlg.m_pSharedMem[i], 0) << "byte " << i;
        // The view is the named block the library opens.
        int fd = ::shm_open(ChannelObject().c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        // A second shared mapping of the same object, standing for the library's side. It stays
        // valid after its descriptor is closed, and text written through it must appear in the
        // dialog's view without any copying.
        void* other = ::mmap(nullptr, 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(other, MAP_FAILED);
        std::strcpy(static_cast<char*>(other), "37.50\n");
        EXPECT_STREQ(dlg.m_pSharedMem, "37.50\n");
        ::munmap(other, 128);
    });
    ::shm_unlink(ChannelObject().c_str());
}

INSTANTIATE_TEST_SUITE_P(Before, StatusChannel, ::testing::Values(Before::Absent, Before::LeftByAKilledProcess),
                         [](const auto& info) {
                             return info.param == Before::Absent ? "absent" : "left_by_a_killed_process";
                         });

TEST(StatusChannel, ThatCannotBeMadeLeavesBothMembersNullAndTheDialogRuns) {
    // Something that is no shared memory block holds the name (a folder
    // in the shared memory file system), so no block can be made.
    ::shm_unlink(ChannelObject().c_str());
    // On Linux these objects are files under /dev/shm, and the object's name brings its own
    // leading slash. A folder of that name cannot be opened as a block.
    ASSERT_EQ(::mkdir(("/dev/shm" + ChannelObject()).c_str(), 0700), 0);
    CTavrelDlg dlg;
    INT_PTR result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.m_hSharedMem, nullptr);
        EXPECT_EQ(dlg.m_pSharedMem, nullptr);
        // The dialog has got through its start and shows its usual idle text, although it has no
        // channel.
        EXPECT_EQ(qelvaro_test::Text(dlg.m_pStatusText), "Not connected");
        PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    ::rmdir(("/dev/shm" + ChannelObject()).c_str());
}

// ---- Application ---------------------------------------------------------

TEST(Application, RunsTheDialogOnceAndRefusesASecondStart) {
    bool dialogSeen = false;
    // Queued before InitInstance, which does not return while its dialog is up. The timer runs
    // inside that dialog's loop and closes it with Esc; without it the test would hang.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        dialogSeen = modal != nullptr;
        if (modal) QTest::keyClick(modal, Qt::Key_Escape);
    });
    // False is the normal answer here: the dialog has already run and ended, so there is no
    // message loop left to enter.
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_TRUE(dialogSeen);
    // The dialog is gone by now, so the application must not keep a pointer to it.
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);

    bool secondDialogSeen = false;
    QTimer::singleShot(0, [&] { secondDialogSeen = QApplication::activeModalWidget() != nullptr; });
    // Runs on the same theApp after a finished first start. If a dialog did open, the timer queued
    // above would fire in its loop and record it.
    EXPECT_FALSE(theApp.InitInstance());
    // A refused start runs no event loop, so the timer is still waiting. It is let run here, while
    // the local variable it writes to still exists.
    QApplication::processEvents();
    EXPECT_FALSE(secondDialogSeen);
}

}  // namespace
