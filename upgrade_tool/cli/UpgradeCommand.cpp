// qelvaro-cli upgrade: the dialog's own code run offscreen. The command
// calls the dialog's handlers (the start, the scan and Connect on arrival,
// the UpgradeFW click, the progress timer all run as in the window) and
// reads what the dialog shows from its controls. Message boxes are not
// opened: the layer hands their text over, and it becomes the error line.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <cstring>

#include "CliCommands.h"
#include "CliStatus.h"
#include "ConfiguredHeadset.h"
#include "ExeFolder.h"
#include "TavrelDlg.h"
#include "UpgradeLock.h"

namespace {

constexpr int kPollMs = 20;
constexpr const wchar_t* kConnectedText = L"Connected Successful";
constexpr const wchar_t* kNoFirmwareText = L"No upgrade files found !";
constexpr const wchar_t* kDisconnectedText = L"Device disconnect !";
constexpr const wchar_t* kLibraryFileName = L"libMurtelaHID.so";

std::wstring Text(const CWnd* control) {
    std::wstring text;
    control->GetWindowText(text);
    return text;
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

class UpgradeDriver {
public:
    UpgradeDriver(const CliOptions& options, const ConfiguredHeadset& headset, CliOutput& out)
        : options_(options), headset_(headset), out_(out) {}

    int Run() {
        platform::SetMessageBoxHook([this](const std::wstring& text, const std::wstring&, UINT) {
            if (box_.empty()) box_ = text;
            return IDOK;
        });
        platform::WatchTerminationSignals([this](int signal) { OnSignal(signal); });
        QObject::connect(&poll_, &QTimer::timeout, [this] { Step(); });
        QTimer::singleShot(0, [this] {
            clock_.start();
            poll_.start(kPollMs);
            Step();
        });
        dlg_.DoModal();
        platform::WatchTerminationSignals({});
        platform::SetMessageBoxHook({});
        return status_;
    }

private:
    enum class Stage { Waiting, Upgrading, Done };

    // Ends the command: the device is released and the dialog ended by its
    // own cancel command, as closing the window does.
    void Finish(int status) {
        status_ = status;
        stage_ = Stage::Done;
        poll_.stop();
        dlg_.OnBnClickedCancel();
    }

    void Fail(int status, const std::string& message) {
        out_.Error(status, message);
        Finish(status);
    }

    void OnSignal(int signal) {
        if (stage_ == Stage::Waiting) {
            Fail(kStatusSignalBase + signal,
                 "stopped by " + SignalName(signal) + " while waiting for the headset; no upgrade was started");
        } else if (stage_ == Stage::Upgrading && !refusalSaid_) {
            refusalSaid_ = true;
            out_.Notice("the upgrade is running and is not stopped (" + SignalName(signal) +
                        "): stopping now could leave the headset unusable. It ends by itself; the result follows.");
        }
    }

    // The message box the dialog would have shown, as the error line.
    void FailWithBox() {
        const std::string text = Utf8(box_);
        if (box_ == kUpgradeBusyText)
            Fail(kStatusCannotRun, text);
        else if (box_ == kNoFirmwareText)
            Fail(kStatusNoFirmware, text + " Put the image for \"" + Utf8(Text(dlg_.m_pProductText)) + "\" as \"" +
                                        Utf8(Text(dlg_.m_pProductText)) + ".bin\" into " + Utf8(GetExeFolder()));
        else if (box_ == kDisconnectedText)
            Fail(kStatusNoHeadset, text + " The headset went away before the upgrade: plug it in and try again");
        else
            Fail(kStatusCannotRun, text);
    }

    // What the dialog's start could not set up: the library and its entry points.
    bool LibraryMissing() {
        const std::string library = Utf8(GetExeFolder() + kLibraryFileName);
        if (!dlg_.m_hDevLib) {
            Fail(kStatusCannotRun, "the device library " + library +
                                       " is missing or cannot be loaded: reinstall qelvaro (the library belongs "
                                       "beside qelvaro-cli)");
            return true;
        }
        const std::pair<const void*, const char*> entries[] = {
            {reinterpret_cast<const void*>(dlg_.m_pfnIniDev), "MurtelaHID_IniDev"},
            {reinterpret_cast<const void*>(dlg_.m_pfnReleaseDev), "MurtelaHID_ReleaseDev"},
            {reinterpret_cast<const void*>(dlg_.m_pfnDownFW), "MurtelaHID_DownFW"},
            {reinterpret_cast<const void*>(dlg_.m_pfnWrite), "MurtelaHID_Write"},
            {reinterpret_cast<const void*>(dlg_.m_pfnRead), "MurtelaHID_Read"}};
        for (const auto& [entry, name] : entries) {
            if (entry) continue;
            Fail(kStatusCannotRun, std::string("the device library ") + library + " has no entry point " + name +
                                       ": it does not belong to this program; reinstall qelvaro");
            return true;
        }
        return false;
    }

    // Several headsets of the configured ids: the library would open the
    // interfaces of all of them as one device.
    bool SeveralHeadsets() {
        const auto headsets = ListHeadsets(headset_.vid, headset_.pid);
        if (!headsets || headsets->size() < 2) return false;
        Fail(kStatusCannotRun, std::to_string(headsets->size()) + " headsets " + headset_.idText +
                                   " are plugged in: unplug all but the one to upgrade and try again");
        return true;
    }

    void WaitTimedOut() {
        const auto headsets = ListHeadsets(headset_.vid, headset_.pid);
        const std::string waited = std::to_string(options_.waitSeconds) + " s";
        if (!headsets || headsets->empty()) {
            Fail(kStatusNoHeadset, "no headset " + headset_.idText + " connected within " + waited +
                                       ": plug it in, or wait longer with --wait");
        } else if (!headsets->front().access) {
            Fail(kStatusCannotRun, NoAccessMessage(headsets->front()));
        } else {
            Fail(kStatusNoHeadset, "the headset " + headset_.idText + " is present but did not connect within " +
                                       waited + " (\"" + Utf8(Text(dlg_.m_pStatusText)) +
                                       "\"): unplug it, plug it in again and retry");
        }
    }

    void Step() {
        if (stage_ == Stage::Done) return;
        if (stage_ == Stage::Waiting) {
            if (!box_.empty()) return FailWithBox();
            // The window would wait for the other program; the command says so and ends.
            if (dlg_.m_bConnectHeld) return Fail(kStatusCannotRun, Utf8(kUpgradeBusyText));
            if (!checkedStart_) {
                checkedStart_ = true;
                if (LibraryMissing()) return;
            }
            if (Text(dlg_.m_pStatusText) == kConnectedText) return StartUpgrade();
            if (!saidWaiting_) {
                saidWaiting_ = true;
                out_.Line("Waiting up to " + std::to_string(options_.waitSeconds) + " s for the headset " +
                          headset_.idText + " ...");
            }
            if (clock_.elapsed() >= options_.waitSeconds * 1000LL) WaitTimedOut();
            return;
        }
        FollowUpgrade();
    }

    void StartUpgrade() {
        if (SeveralHeadsets()) return;
        const std::string product = Utf8(Text(dlg_.m_pProductText));
        const std::string version = Utf8(Text(dlg_.m_pVersionText));
        out_.Line("Connected: " + product + " " + version);
        out_.Event("connected",
                   {{"product", QString::fromStdString(product)}, {"version", QString::fromStdString(version)}});
        dlg_.SetDlgItemText(IDC_INDEX, QString::fromStdString(options_.index).toStdWString().c_str());
        // From here on the upgrade request may be on its way: no signal stops it.
        stage_ = Stage::Upgrading;
        upgradeClock_.start();
        dlg_.OnBnClickedUpgrade();
        if (!box_.empty()) return FailWithBox();
        if (!dlg_.m_bUpgradeRunning) return Fail(kStatusFailed, "UpgradeFW did not start an upgrade");
        out_.Progress(0, 0);
    }

    void FollowUpgrade() {
        highest_ = std::max(highest_, dlg_.m_progress.GetPos());
        const std::wstring result = Text(dlg_.m_pResultText);
        // The status line is read with the result: a removal may reset both later.
        if (resultText_.empty() && (result == L"Successful" || result == L"Failed")) {
            resultText_ = result;
            statusText_ = Text(dlg_.m_pStatusText);
        }
        if (dlg_.m_bUpgradeRunning) {
            out_.Progress(highest_, upgradeClock_.elapsed() / 1000.0);
            return;
        }
        out_.Progress(highest_, upgradeClock_.elapsed() / 1000.0);
        if (resultText_.empty()) {
            Fail(kStatusFailed, "the upgrade ended without a result (\"" + Utf8(result) +
                                    "\"): the headset was unplugged during the upgrade; plug it in and try again");
            return;
        }
        const bool ok = resultText_ == L"Successful";
        const std::string line = Utf8(resultText_) + ": " + Utf8(statusText_);
        out_.Line(line);
        out_.Event("result", {{"ok", ok}, {"status", QString::fromStdWString(statusText_)}});
        if (!ok) out_.Error(kStatusFailed, "the upgrade failed: try again (qelvaro-cli upgrade)");
        Finish(ok ? kStatusOk : kStatusFailed);
    }

    const CliOptions& options_;
    const ConfiguredHeadset& headset_;
    CliOutput& out_;
    CTavrelDlg dlg_;
    QTimer poll_;
    QElapsedTimer clock_;
    QElapsedTimer upgradeClock_;
    Stage stage_ = Stage::Waiting;
    bool checkedStart_ = false;
    bool saidWaiting_ = false;
    bool refusalSaid_ = false;
    std::wstring box_;
    std::wstring resultText_;
    std::wstring statusText_;
    int highest_ = 0;
    int status_ = kStatusCannotRun;
};

}  // namespace

int RunUpgradeCommand(const CliOptions& options, CliOutput& out) {
    const auto headset = ReadConfiguredHeadset(out);
    if (!headset) return kStatusCannotRun;
    // Before the dialog starts: its start connects, which must not happen
    // with several headsets plugged in.
    const auto headsets = ListHeadsets(headset->vid, headset->pid);
    if (headsets && headsets->size() > 1) {
        out.Error(kStatusCannotRun, std::to_string(headsets->size()) + " headsets " + headset->idText +
                                        " are plugged in: unplug all but the one to upgrade and try again");
        return kStatusCannotRun;
    }
    UpgradeDriver driver(options, *headset, out);
    return driver.Run();
}
