// The upgrade session: everything between "a headset of the configured ids
// is plugged in" and "its upgrade has ended", shared by the window and the
// command and the station. It follows arrivals and removals, finds and
// connects the headset, starts the download on a worker thread, follows its
// progress, tells each upgrade's one verdict (Verdict), and keeps a request
// to end the program until the download is over. It knows no widget; its
// face renders its events.
//
// Rules it keeps:
// - It is in one Phase at a time (idle, settling, scanning, connect held,
//   connected, downloading), entered in one place that ends the last
//   phase's timer; the restart watch (RestartWatch) and the history
//   (UpgradeRecorder) are units of their own beside it. Every upgrade ends
//   with one Verdict, which writes its record first.
// - While a download runs the library takes no other call: an arrival and
//   its Connect are held and run once, when the download has ended.
// - An arrival waits kArrivalSettleMs for the headset's nodes, then scans.
//   A scan that does not connect scans again every kRescanPeriodMs, up to
//   kRescanTicks times, for nodes and access rights that come late; the
//   first Connect that succeeds ends it (one session start per plug-in).
// - Connect first tries the headset's upgrade lock (UpgradeLock), and
//   holds it while it writes the session start. A busy lock holds Connect
//   back: it is tried again every kHeldConnectPeriodMs, writing nothing,
//   until the other program's upgrade has ended or the headset goes (a
//   session that does not wait while busy: until kBusyGraceMs, then the
//   verdict lock-busy). A
//   lock that cannot be taken for another reason is told as the verdict
//   (lock-unavailable), and nothing is written.
// - The worker never waits for the loop thread: it posts its result and
//   ends; the loop thread joins it, then tells the outcome.
// - What a face that runs by itself asks for (Unattended): the image is
//   checked before anything is written, the download starts once the
//   headset is connected, an image not sent, a start refused or a busy
//   lock is told as the verdict, and with refuseSeveral several headsets
//   that fit the choice are refused. Once the program is to end, nothing is
//   connected.
// - After a successful download the headset restarts: the session's
//   RestartWatch sees the same headset go away and come back, up to
//   verifyTimeout, and the session tells its version then (RestartChecked), then
//   the verdict. Nothing is written to the headset meanwhile and no other
//   upgrade starts (AwaitingVerdict); the return's Connect runs as any
//   arrival's, and the upgrade lock ends with the download.
// - From the download's start to its verdict the machine does not sleep
//   or shut down (SleepInhibitor), where logind lets it.
//
// Every call and every event is on the loop's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "HeadsetListing.h"
#include "ImagePlan.h"
#include "RestartWatch.h"
#include "SessionEvent.h"
#include "SleepInhibitor.h"
#include "UpgradeHistory.h"
#include "UpgradeLock.h"
#include "UpgradeRecorder.h"

class ConsoleCapture;

// The arrival's settle time, the re-scan's pace and length, the held
// Connect's pace and the progress poll, in one place.
inline constexpr int kArrivalSettleMs = 500;
inline constexpr int kRescanPeriodMs = 250;
inline constexpr int kRescanTicks = 8;  // 2 s
inline constexpr int kHeldConnectPeriodMs = 500;
// How long a session that does not wait while busy (the command) tries its
// Connect again before a held lock is its verdict (lock-busy).
inline constexpr int kBusyGraceMs = 2000;
inline constexpr int kProgressPollMs = 20;

class UpgradeSession {
public:
    struct Settings {
        std::optional<DeviceId> id;  // nullopt: no valid configuration, nothing is looked for
        std::wstring programFolder;  // where the firmware images are, ending with '/'
        // Lists the present headsets of id; the default is ListHeadsets.
        std::function<std::optional<std::vector<Headset>>(DeviceId)> list;
        ConsoleCapture* console = nullptr;  // the library's console text, when captured
        // The one headset to take when several are plugged in: by serial
        // and/or USB port (empty: any; the scan shows the first it can open).
        std::string serial;
        std::string port;
        // How the headset back from its restart is known as the one upgraded.
        IdentityRule identity = IdentityRule::SerialElsePort;
        // How long the restart after a successful download is waited for;
        // zero: it is not checked.
        std::chrono::milliseconds verifyTimeout{30'000};
        // Whether the headset back from its restart is connected as any
        // arrival (the window); the command ends with RestartChecked instead.
        bool connectAfterRestart = true;
        // Which images are sent: the trusted keys, and whether one that
        // announces the headset's own or an older version is sent anyway.
        ImagePolicy imagePolicy;
        // Whether the image is checked as soon as the headset is shown,
        // before Connect writes anything to it (the command): a headset whose
        // image is not sent is not connected at all, and the verdict is told.
        // Otherwise StartUpgrade checks it (the window).
        bool checkImageFirst = false;
        // Set: the download starts by itself once the headset is connected,
        // with this index, once per session (the command, the station); a
        // start refused is told as the verdict. Unset: StartUpgrade starts it
        // (the window's click).
        std::optional<std::int32_t> startIndex;
        // Whether several headsets that fit the choice are refused: none is
        // taken, and SeveralFit tells them (the command, which upgrades the
        // one the user names). Otherwise the first that opens is taken.
        bool refuseSeveral = false;
        // Whether, while no headset fits the choice, the headsets present
        // are told (Present): at the first scan, and whenever that set
        // changes, until the download starts (the command that waits for the
        // one the user named, who may have named it wrong).
        bool tellPresent = false;
        // Whether a Connect that meets another program's upgrade of the
        // headset waits for it, trying again (the window, the station), or
        // ends the session with the lock-busy verdict (the command).
        bool waitWhileBusy = true;
        // Who keeps the upgrade history: "window", "command" or "station";
        // empty: nothing is recorded.
        std::string program;
        // The lot or work order each record is tagged with; empty: none.
        std::string lot;
        // Where records go; the default writes them into the user's history.
        std::function<std::optional<std::string>(const HistoryRecord&)> record;
        // The headset's last upgrade, when it was interrupted; the default
        // reads the user's history (when program is set).
        std::function<std::optional<HistoryRecord>(const Headset&)> interruptedRun;
        // A sealed copy of the image, checked and sent in place of the
        // program folder's file (PlanImage's given); -1: the file.
        int imageFd = -1;
    };
    // The settings of a session that runs by itself (the command, the
    // station): the image checked before anything is written to the
    // headset, the download started once it is connected, with index, and
    // the headset back from its restart not connected again; recorded in
    // the history as program.
    static Settings Unattended(DeviceId id, std::wstring programFolder, ImagePolicy policy,
                               std::chrono::milliseconds verifyTimeout, std::int32_t index, std::string program);
    using EventSink = std::function<void(const SessionEvent&)>;

    UpgradeSession(DeviceLibrary& library, EventLoop& loop, Settings settings, EventSink sink);
    ~UpgradeSession();  // waits for a running worker
    UpgradeSession(const UpgradeSession&) = delete;
    UpgradeSession& operator=(const UpgradeSession&) = delete;

    // The scan: the first headset that this user can open is shown and
    // connected; none that opens, with some that deny access, is told.
    void Scan();
    void Arrived();
    void Removed();
    void Connect();

    // What StartUpgrade did: the download runs, or the verdict of an upgrade
    // that ends before anything is written to the headset.
    struct Start {
        std::optional<Outcome> refusal;
        bool Started() const { return !refusal; }
    };
    // Starts the download of the shown headset's image ("<product>.bin" of
    // its product string, ImageFilePath) from the program folder with the
    // index byte. A refusal leaves the headset untouched: not-connected,
    // firmware-missing (detail: the file's name), firmware-unusable, image-refused,
    // image-older, up-to-date (detail: why), lock-busy, lock-unavailable
    // (detail: why), or not-started (no thread, an upgrade runs already, or
    // the last upgrade's restart is still being checked). A refusal is this
    // upgrade's verdict, recorded and told as such, except another start
    // before the last upgrade's verdict (AwaitingVerdict).
    Start StartUpgrade(std::int32_t index);
    // The verdict of an image that is not sent: its decision, once mapped.
    static Outcome ImageVerdict(const ImageFacts& facts);

    // A request to end the program: true when nothing runs (end now); false
    // while a download runs: EndNow follows its end. A start once connected
    // that has not begun is not made.
    bool RequestEnd();

    // What the session is doing. Each phase owns at most one timer: the
    // settling's wait, the re-scan's tick, the held Connect's retry, the
    // download's progress poll. The restart watch runs beside them.
    enum class Phase {
        Idle,         // nothing under way
        Settling,     // an arrival's notices settle before the scan
        Scanning,     // the re-scan, for nodes and rights that come late
        ConnectHeld,  // Connect waits for another program's upgrade of the headset
        Connected,    // the headset is connected; its download has not begun
        Downloading,  // the worker runs the download: arrivals are held
    };
    Phase CurrentPhase() const { return phase_; }
    bool UpgradeRunning() const { return phase_ == Phase::Downloading; }
    // The last upgrade has begun and has no verdict yet: its download runs
    // or its restart is being checked. No other starts meanwhile.
    bool AwaitingVerdict() const { return UpgradeRunning() || restart_ != nullptr; }
    bool ArrivalHeld() const { return arrivalHeld_; }
    bool ConnectHeld() const { return phase_ == Phase::ConnectHeld; }
    bool RescanRunning() const { return phase_ == Phase::Scanning && rescanTicksLeft_ > 0; }
    bool AccessTipShown() const { return accessTipShown_; }
    bool EndRequested() const { return endRequested_; }
    bool RestartWatched() const { return restart_ != nullptr; }
    std::int32_t ConnectState() const { return connectState_; }
    const std::optional<Headset>& Shown() const { return shown_; }
    const std::wstring& FirmwarePath() const { return firmwarePath_; }
    const std::wstring& FirmwareProblem() const { return firmwareProblem_; }
    // The last image check's facts (ImageChecked told them).
    const ImageFacts& Image() const { return image_; }

private:
    void Emit(SessionEvent event);
    void ScanAfterSettling();
    void ScanSettled();
    // The one place a phase is entered: the last one's timer ends.
    void Enter(Phase next);
    void Arm(int ms, std::function<void()> then);
    void EndScanning();
    void OnRescanTick();
    void TellAccessDenied();
    bool Chosen(const Headset& headset) const;
    void TellPresent(const std::vector<Headset>& headsets);
    void HoldConnect();
    void PollProgress();
    void OnDownloadEnded(std::int32_t result);
    void CancelTimer(EventLoop::TimerId& id);
    void WatchRestart(std::optional<std::uint16_t> expected);
    void EndRestartWatch(const RestartCheck& check);
    void StartOnceConnected();
    // Every upgrade ends here, once: its record is written, then the
    // Verdict told. Returns the verdict as a refused start.
    Start TellVerdict(const Outcome& verdict, const std::optional<Headset>& headset,
                      std::optional<std::uint16_t> versionAfter = std::nullopt);
    Start Refuse(OutcomeKind kind, std::string detail = {});
    bool CheckImage();

    DeviceLibrary& library_;
    EventLoop& loop_;
    Settings settings_;
    EventSink sink_;
    // Work posted by the worker checks this first: the session may be gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::int32_t connectState_ = -1;
    std::optional<Headset> shown_;
    bool scanOpened_ = false;
    std::vector<Headset::NodeProblem> denied_;
    bool accessTipShown_ = false;     // this plug-in's; a removal resets it
    bool interruptedLooked_ = false;  // this plug-in's history was looked up
    Phase phase_ = Phase::Idle;
    EventLoop::TimerId phaseTimer_ = 0;
    int rescanTicksLeft_ = 0;  // Scanning
    bool arrivalHeld_ = false;
    bool endRequested_ = false;
    bool startTaken_ = false;                              // startIndex: the one start of this session is on its way
    std::optional<std::vector<std::string>> toldPresent_;  // the names of the headsets Present told last
    EventLoop::Clock::time_point lastArrival_{};
    EventLoop::Clock::time_point heldSince_{};                    // ConnectHeld: since when
    std::optional<EventLoop::Clock::time_point> startBusySince_;  // the start met a busy lock first then

    std::wstring firmwarePath_;
    std::wstring firmwareProblem_;      // the last start's, when its image was unusable
    std::optional<ImagePlan> plan_;     // the image checked for the shown headset, sent by the next start
    std::optional<ImagePlan> sending_;  // the image of the download under way, open until it ends
    ImageFacts image_;
    UpgradeLock upgradeLock_;
    std::thread worker_;
    // Held from the download's start to its verdict, the restart check
    // included: the machine neither sleeps nor shuts down meanwhile.
    SleepInhibitor sleepBlock_;
    DownloadFacts facts_;
    std::size_t consoleMark_ = 0;

    // The restart after a success: the headset upgraded, whether it has left.
    std::optional<Headset> upgraded_;
    Outcome downloaded_;  // the download's outcome, until the restart check gives the verdict
    std::unique_ptr<RestartWatch> restart_;
    bool returnPlugIn_ = false;  // it is back, on a plug-in nothing connects to (connectAfterRestart off)

    UpgradeRecorder recorder_;
    bool begunFailTold_ = false;  // a begun record that could not be written is told once an upgrade
};
