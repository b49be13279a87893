// qelvaro-headless: the upgrade tool's dialog without a display, driven as
// a user would drive it. It waits until the dialog shows the headset
// connected, clicks UpgradeFW, prints the progress once a second and the
// result, and saves pictures of the window (connected, mid-upgrade,
// result). Exit status 0 only when the dialog shows "Successful". Its
// report goes to standard error: standard output carries the library's own
// console texts.
//
//   qelvaro-headless --screens FOLDER [--timeout SECONDS]
//
// It must live in the program's folder (beside libMurtelaHID.so,
// QelvaroConfig.ini and the firmware file), like qelvaro itself.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoundCall.h"
#include "TavrelApp.h"
#include "TavrelDlg.h"

CTavrelApp theApp;

namespace {

enum class Stage { WaitingForConnect, Upgrading, Done };

std::string Text(CTavrelDlg& dlg, int id) {
    std::wstring text;
    dlg.GetDlgItem(id)->GetWindowText(text);
    return QString::fromStdWString(text).toStdString();
}

class Driver {
public:
    Driver(CTavrelDlg& dlg, QString screens, int timeoutSeconds)
        : dlg_(dlg), screens_(std::move(screens)), timeoutMs_(timeoutSeconds * 1000) {}

    void Start() {
        clock_.start();
        QObject::connect(&poll_, &QTimer::timeout, [this] { Step(); });
        poll_.start(50);
    }
    int Result() const { return result_; }

private:
    void Save(const char* name) {
        const QString path = QDir(screens_).filePath(name);
        if (dlg_.GetWidget()->grab().save(path))
            std::fprintf(stderr, "  picture: %s\n", path.toLocal8Bit().constData());
    }

    void Finish(int result) {
        // The dialog ends only after its upgrade worker (which may still wait
        // up to about 200 s for a silent headset): a time-out ends at once.
        if (dlg_.m_bUpgradeRunning) {
            std::fprintf(stderr, "The upgrade is still running; ending without it\n");
            std::_Exit(result);
        }
        result_ = result;
        stage_ = Stage::Done;
        poll_.stop();
        CallBound(dlg_.m_pfnReleaseDev);  // as closing the dialog does
        dlg_.EndDialog(result);
    }

    void Step() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "Message box: \"%s\"\n", box->text().toLocal8Bit().constData());
            box->accept();
            Finish(1);
            return;
        }
        if (clock_.elapsed() > timeoutMs_) {
            std::fprintf(stderr, "Timed out after %d s; status \"%s\"\n", timeoutMs_ / 1000,
                         Text(dlg_, IDC_CONN_STATUS).c_str());
            Finish(2);
            return;
        }
        switch (stage_) {
            case Stage::WaitingForConnect:
                if (Text(dlg_, IDC_CONN_STATUS) != "Connected Successful") return;
                std::fprintf(stderr, "Connected: %s %s\n", Text(dlg_, IDC_PRODUCT).c_str(),
                             Text(dlg_, IDC_VERSION).c_str());
                Save("1-connected.png");
                std::fprintf(stderr, "Clicking UpgradeFW\n");
                stage_ = Stage::Upgrading;
                lastPrint_ = clickedAt_ = clock_.elapsed();
                qobject_cast<QAbstractButton*>(dlg_.GetDlgItem(IDC_UPGRADE)->GetWidget())->click();
                return;
            case Stage::Upgrading: {
                const int position = dlg_.m_progress.GetPos();
                if (clock_.elapsed() - lastPrint_ >= 1000) {
                    lastPrint_ = clock_.elapsed();
                    std::fprintf(stderr, "  %-9s progress %3d %%\n", Text(dlg_, IDC_RESULT).c_str(), position);
                }
                if (!savedMidway_ && position > 0) {
                    savedMidway_ = true;
                    Save("2-upgrading.png");
                }
                const std::string result = Text(dlg_, IDC_RESULT);
                if (result == "Upgrading") started_ = true;
                if (!started_ && clock_.elapsed() - clickedAt_ > 10000) {
                    std::fprintf(stderr, "UpgradeFW did not start an upgrade\n");
                    Finish(1);
                    return;
                }
                if (!dlg_.GetDlgItem(IDC_UPGRADE)->IsWindowEnabled() || (result != "Successful" && result != "Failed"))
                    return;
                std::fprintf(stderr, "Result: %s (%s)\n", result.c_str(), Text(dlg_, IDC_CONN_STATUS).c_str());
                Save("3-result.png");
                Finish(result == "Successful" ? 0 : 1);
                return;
            }
            case Stage::Done:
                return;
        }
    }

    CTavrelDlg& dlg_;
    QString screens_;
    int timeoutMs_;
    QTimer poll_;
    QElapsedTimer clock_;
    qint64 lastPrint_ = 0;
    qint64 clickedAt_ = 0;
    bool started_ = false;
    bool savedMidway_ = false;
    Stage stage_ = Stage::WaitingForConnect;
    int result_ = 2;
};

}  // namespace

int main(int argc, char** argv) {
    QString screens = ".";
    int timeout = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--screens") == 0)
            screens = argv[i + 1];
        else if (std::strcmp(argv[i], "--timeout") == 0)
            timeout = std::atoi(argv[i + 1]);
    }
    QApplication app(argc, argv);
    QDir().mkpath(screens);

    CTavrelDlg dlg;
    Driver driver(dlg, screens, timeout);
    QTimer::singleShot(0, [&] { driver.Start(); });
    dlg.DoModal();
    return driver.Result();
}
