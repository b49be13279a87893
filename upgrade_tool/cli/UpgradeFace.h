// The upgrade command's face of the upgrade session: it follows the
// session from its first scan, starts the upgrade once the headset is
// connected, renders the session's events as lines or JSON Lines, and ends
// the command's event loop with the exit status.
//
// While it waits, a problem that keeps the headset from connecting (no
// access, another program's upgrade, several headsets) ends the command at
// once, as does the end of --wait or a request to end it. Once the upgrade
// may have been requested, nothing ends it but its outcome.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "CliOutput.h"
#include "CliStatus.h"
#include "QtEventLoop.h"
#include "UpgradeSession.h"

class UpgradeFace {
public:
    UpgradeFace(const CliOptions& options, DeviceId id, CliOutput& out);

    // Runs the session over library until the command ends; the exit status.
    int Run(DeviceLibrary& library, ConsoleCapture* console);
    // The headset's verdict, once it has one.
    const std::optional<OutcomeKind>& Verdict() const { return verdict_; }
    // The session's events, as Run's session tells them (tests feed scripted ones).
    void OnEvent(const SessionEvent& event);
    int Status() const { return status_; }

private:
    enum class Stage { Waiting, Upgrading, Done };

    void OnImageChecked(const SessionEvent& event);
    void TellImage();
    void OnConnected(const SessionEvent& event);
    void OnStarted();
    void OnFinished(const Outcome& outcome);
    void OnVerified(const SessionEvent& event);
    void OnVerdict(const Outcome& verdict, const Headset& headset);
    // Ends the command with verdict: message is the face's own error line.
    void Fail(const Outcome& verdict, const std::string& message);
    void Conclude(const Outcome& verdict, const struct VerdictView& view);
    void OnSignal(int signal);
    void TellPresent(const std::vector<Headset>& present);
    // The headset looked for: "the headset 1a2b:3c4d with serial A1".
    std::string LookedFor() const;
    void WaitTimedOut();
    void ShowProgress();
    void End(int status);

    const CliOptions& options_;
    const DeviceId id_;
    CliOutput& out_;
    QtEventLoop loop_;
    UpgradeSession* session_ = nullptr;  // while Run runs
    Stage stage_ = Stage::Waiting;
    bool startPending_ = false;  // connected: the upgrade starts next
    bool refusalSaid_ = false;
    bool waitSaid_ = false;                            // the line that says what is waited for
    std::optional<std::vector<Headset>> presentHeld_;  // the first scan's, until that line is said
    std::optional<ImageFacts> image_;                  // the image checked for the headset
    int signalled_ = 0;
    std::optional<OutcomeKind> verdict_;
    std::string statusText_ = "Not connected";  // the connection as the window's status line says it
    int highest_ = 0;                           // the highest progress seen
    int status_ = kStatusCannotRun;
    QTimer waitTimer_;
    QTimer progressTimer_;
    QElapsedTimer upgradeClock_;
};
