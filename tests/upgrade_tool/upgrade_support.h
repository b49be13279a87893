// What the presence, upgrade and console tests share: the dialog beside a simulated
// headset, with the real library bound from the program's folder (or a
// stand-in over it), and ways to look at its event log, its status channel
// and its message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TavrelDlg.h"
#include "dialog_driver.h"
#include "headset_sim/headset.h"
#include "own_folder.h"
#include "stand_in_library.h"

namespace qelvaro_test {

// The dialog's colours for a good and a bad outcome.
inline const QRgb kGreen = qRgb(0, 128, 0);
inline const QRgb kRed = qRgb(200, 0, 0);

// Session-start reports the headset received on its command interface.
inline int SessionStarts(const headset_sim::Headset& headset) {
    int n = 0;
    for (const auto& report : headset.received(0))
        if (report[0] == 0x55 && report[1] == 0x57) ++n;
    return n;
}

inline std::vector<uint8_t> PatternBytes(std::size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed * 31 + 1);
    return bytes;
}

inline void WriteProgramFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(OwnFolder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The messages of the event log (the hidden IDC_LOG list), without their
// date and time prefix.
inline std::vector<std::wstring> LogMessages(CTavrelDlg& dlg) {
    std::vector<std::wstring> messages;
    for (int i = 0; i < dlg.m_listLog.GetCount(); ++i) {
        std::wstring line;
        dlg.m_listLog.GetText(i, line);
        const std::size_t colon = line.find(L" : ");
        messages.push_back(colon == std::wstring::npos ? line : line.substr(colon + 3));
    }
    return messages;
}

// The messages logged from index `from` on.
inline std::vector<std::wstring> LogMessagesSince(CTavrelDlg& dlg, std::size_t from) {
    std::vector<std::wstring> all = LogMessages(dlg);
    return from < all.size() ? std::vector<std::wstring>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<std::wstring>{};
}

inline std::string ChannelText(const CTavrelDlg& dlg) { return dlg.m_pSharedMem ? dlg.m_pSharedMem : ""; }

// Puts a text into the status channel as the library would.
inline void WriteChannel(CTavrelDlg& dlg, const char* text) {
    std::memset(dlg.m_pSharedMem, 0, 128);
    std::strncpy(dlg.m_pSharedMem, text, 127);
}

struct SeenBox {
    bool seen = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int stacked = 0;  // further boxes that whileShown opened above it
};

// Runs act (on the UI thread); a message box it opens is looked at, then
// whileShown (if any) runs while it is up, then it is closed with OK.
inline SeenBox WatchMessageBox(const std::function<void()>& act, const std::function<void()>& whileShown = {}) {
    SeenBox box;
    bool looked = false;
    QTimer::singleShot(0, [&] {
        if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = {true, b->text(), b->windowTitle(), b->icon(), b->standardButtons()};
            if (whileShown) {
                // A box that whileShown opens is counted and closed at once.
                QTimer::singleShot(0, [&box, b] {
                    auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                    if (top && top != b) {
                        ++box.stacked;
                        top->reject();
                    }
                });
                whileShown();
                QApplication::processEvents();
            }
            b->button(QMessageBox::Ok)->click();
        }
        looked = true;
    });
    act();
    EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }));
    return box;
}

inline bool WaitFor(const std::function<bool()>& condition, int ms = 20000) { return QTest::qWaitFor(condition, ms); }

// Message boxes that the window opens later, from its message loop: while
// this lives, each one is looked at and closed with OK.
class LaterBoxes {
public:
    LaterBoxes() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!b) return;
            seen.push_back({true, b->text(), b->windowTitle(), b->icon(), b->standardButtons()});
            b->button(QMessageBox::Ok)->click();
        });
        timer_.start(20);
    }
    std::vector<SeenBox> seen;

private:
    QTimer timer_;
};

// The user's click on a push button.
inline void ClickButton(CTavrelDlg& dlg, int id) { QTest::mouseClick(dlg.GetDlgItem(id)->GetWidget(), Qt::LeftButton); }

}  // namespace qelvaro_test
