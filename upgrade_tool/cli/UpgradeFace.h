// The upgrade command's face of the single upgrade (SingleUpgrade): it
// renders the run's events, its session's and the verdicts decided around
// it, as lines or JSON Lines, and ends the command's event loop with the
// exit status. What ends the run and when is the core's.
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
#include "SingleUpgrade.h"

class UpgradeFace {
public:
    UpgradeFace(const CliOptions& options, DeviceId id, CliOutput& out);

    // Runs the upgrade over library until the command ends; the exit status.
    int Run(DeviceLibrary& library, ConsoleCapture* console);
    // The headset's verdict, once it has one.
    const std::optional<OutcomeKind>& Verdict() const { return verdict_; }
    // The session's events, as Run's session tells them (tests feed scripted ones).
    void OnEvent(const SessionEvent& event) { upgrade_.OnSessionEvent(event); }
    int Status() const { return status_; }

private:
    void OnRunEvent(const SingleUpgrade::Event& event);
    void OnSessionEvent(const SessionEvent& event);
    void OnImageChecked(const SessionEvent& event);
    void TellImage();
    void OnConnected(const SessionEvent& event);
    void OnStarted();
    void OnFinished(const Outcome& outcome);
    void OnVerified(const SessionEvent& event);
    void OnVerdict(const Outcome& verdict, const Headset& headset);
    // A verdict decided around the session, with the command's own error line.
    void OnDecided(const SingleUpgrade::Event& event);
    void Conclude(const Outcome& verdict, const struct VerdictView& view);
    void TellPresent(const std::vector<Headset>& present);
    void ShowProgress();
    void End(int status);

    const CliOptions& options_;
    const DeviceId id_;
    CliOutput& out_;
    QtEventLoop loop_;
    SingleUpgrade upgrade_;
    bool started_ = false;  // the download has begun
    bool done_ = false;
    std::optional<ImageFacts> image_;  // the image checked for the headset
    std::optional<OutcomeKind> verdict_;
    int highest_ = 0;  // the highest progress seen
    int status_ = kStatusCannotRun;
    QTimer progressTimer_;
    QElapsedTimer upgradeClock_;
};
