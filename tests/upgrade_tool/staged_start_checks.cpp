// The program's start, checked from inside a copy of this program placed
// in a folder of its own (see start_test.cpp). The folder holds what the
// case needs (configuration file, library or not); the current directory
// is elsewhere. Expectations come from the environment:
//   QELVARO_EXPECT_VID / QELVARO_EXPECT_PID   texts of IDC_VID / IDC_PID (UTF-8)
//   QELVARO_EXPECT_BOUND                       1: all five entry points bound
//                                              from this folder's library; 0: none
//   QELVARO_START_PNG                          where to save the start image (optional)
//   QELVARO_EXPECT_PROBLEM                     what the one event-log line about the
//                                              configuration says (empty: no such line)
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <clocale>
#include <cstdlib>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ExeFolder.h"
#include "TavrelApp.h"
#include "TavrelDlg.h"
#include "dialog_driver.h"

CTavrelApp theApp;

namespace {

// The inode of the file mapped at address, as the kernel's map of this
// process tells it (the library is loaded through a descriptor's name, so
// the loader's own name for it is no file's).
unsigned long MappedInode(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<unsigned long>(address);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        unsigned long from = 0, to = 0, inode = 0;
        char dash = 0;
        std::string perms, offset, device;
        fields >> std::hex >> from >> dash >> to >> perms >> offset >> device >> std::dec >> inode;
        if (at >= from && at < to) return inode;
    }
    return 0;
}

using qelvaro_test::CountPixels;
using qelvaro_test::Text;

QString Env(const char* name) { return QString::fromUtf8(std::getenv(name) ? std::getenv(name) : ""); }

const QRgb kRed = qRgb(200, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);

TEST(Start, ShowsTheStartStateWithTheConfiguredTexts) {
    CTavrelDlg dlg;
    INT_PTR result = qelvaro_test::RunModal(dlg, [&] {
        EXPECT_EQ(Text(&dlg), "QelvaroFW Upgrade Tool V_1.0.1");
        EXPECT_EQ(Text(dlg.m_pStatusText), "Not connected");
        EXPECT_EQ(Text(dlg.m_pProductText), "- - - - - - - - -");
        EXPECT_EQ(Text(dlg.m_pVersionText), "- - - - - - - - -");
        EXPECT_EQ(Text(dlg.m_pResultText), "Default");
        EXPECT_EQ(Text(dlg.GetDlgItem(IDC_INDEX)), "0");

        // Configured IDs, shown greyed.
        EXPECT_EQ(Text(dlg.GetDlgItem(IDC_VID)), Env("QELVARO_EXPECT_VID"));
        EXPECT_EQ(Text(dlg.GetDlgItem(IDC_PID)), Env("QELVARO_EXPECT_PID"));
        EXPECT_FALSE(dlg.GetDlgItem(IDC_VID)->IsWindowEnabled());
        EXPECT_FALSE(dlg.GetDlgItem(IDC_PID)->IsWindowEnabled());

        for (int id : {IDCANCEL, IDC_CONNECT, IDC_LOG, IDC_SEND, IDC_SEND_DATA})
            EXPECT_FALSE(dlg.GetDlgItem(id)->IsWindowVisible()) << "control " << id;
        for (int id : {IDC_UPGRADE, IDC_VID, IDC_PID, IDC_PROGRESS, IDC_INDEX, IDC_CONN_STATUS, IDC_PRODUCT,
                       IDC_VERSION, IDC_RESULT, IDC_ATTENTION})
            EXPECT_TRUE(dlg.GetDlgItem(id)->IsWindowVisible()) << "control " << id;

        int lower = -1, upper = -1;
        dlg.m_progress.GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 100);
        EXPECT_EQ(dlg.m_progress.GetPos(), 0);

        EXPECT_EQ(CWnd::GetFocus(), dlg.GetDlgItem(IDC_UPGRADE));

        // Status, result and attention texts are red; nothing is green.
        QImage image = qelvaro_test::Render(dlg);
        for (int id : {IDC_CONN_STATUS, IDC_RESULT, IDC_ATTENTION}) {
            QRect area = qelvaro_test::ControlRect(*dlg.GetDlgItem(id));
            EXPECT_GT(CountPixels(image, area, kRed), 10) << "control " << id;
            EXPECT_EQ(CountPixels(image, area, kGreen), 0) << "control " << id;
        }
        EXPECT_EQ(CountPixels(image, qelvaro_test::ControlRect(*dlg.GetDlgItem(IDC_PRODUCT)), kRed), 0);

        // At most one line about the configuration, and only with a problem.
        int configurationLines = 0;
        for (int i = 0; i < dlg.m_listLog.GetCount(); ++i) {
            std::wstring line;
            dlg.m_listLog.GetText(i, line);
            const QString text = QString::fromStdWString(line);
            if (!text.contains("QelvaroConfig.ini")) continue;
            ++configurationLines;
            EXPECT_TRUE(text.contains(Env("QELVARO_EXPECT_PROBLEM"))) << line;
        }
        EXPECT_EQ(configurationLines, Env("QELVARO_EXPECT_PROBLEM").isEmpty() ? 0 : 1);

        QString png = Env("QELVARO_START_PNG");
        if (!png.isEmpty()) {
            EXPECT_TRUE(image.save(png, "PNG")) << png.toStdString();
        }

        // Esc closes, whether or not a library is bound.
        qelvaro_test::PressKey(dlg.GetDlgItem(IDC_UPGRADE), Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);

    bool expectBound = Env("QELVARO_EXPECT_BOUND") == "1";
    void* entryPoints[] = {reinterpret_cast<void*>(dlg.m_pfnIniDev), reinterpret_cast<void*>(dlg.m_pfnReleaseDev),
                           reinterpret_cast<void*>(dlg.m_pfnDownFW), reinterpret_cast<void*>(dlg.m_pfnWrite),
                           reinterpret_cast<void*>(dlg.m_pfnRead)};
    EXPECT_EQ(dlg.m_hDevLib != nullptr, expectBound);
    for (void* entryPoint : entryPoints) {
        EXPECT_EQ(entryPoint != nullptr, expectBound);
        if (!entryPoint) continue;
        struct stat beside {};
        const std::string library = QString::fromStdWString(GetExeFolder() + L"libMurtelaHID.so").toStdString();
        ASSERT_EQ(::stat(library.c_str(), &beside), 0) << library;
        EXPECT_EQ(MappedInode(entryPoint), beside.st_ino) << library;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
