/*
 * Shows a station's run to the user and turns its end into an exit status. Run builds the core's
 * Station from the command's options, feeds it device notices and termination signals, and waits
 * in the Qt event loop until the station reports its end. OnEvent puts an event into words and
 * JSON fields and updates the row of its headset. On a terminal a table stands below the lines, so
 * Say and Notice erase it, write, and draw it again; tableLines_ tells how much there is to erase.
 */
#include "StationFace.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CliText.h"
#include "CliUnattended.h"
#include "ExeFolder.h"
#include "ExitStatus.h"
#include "ImageJson.h"
#include "NumberText.h"
#include "TerminalText.h"
#include "UpgradeRuns.h"
#include "platform/device_monitor.h"
#include "platform/termination_signals.h"

namespace {

using Phase = StationTableRow::Phase;
using SteadyClock = std::chrono::steady_clock;

// "done, V_101", "up to date, V_101", "FAILED: <cause>".
std::string ResultText(const StationEvent& event) {
    // Built before the switch because both good results end with it; without a known version the
    // text is just "done" or "up to date".
    const std::string after = event.versionAfter ? ", " + VersionText(*event.versionAfter) : std::string();
    switch (event.Class()) {
        case StationEvent::Result::Done:
            return "done" + after;
        case StationEvent::Result::UpToDate:
            return "up to date" + after;
        case StationEvent::Result::Failed:
            break;
    }
    return "FAILED: " + event.Cause();
}

// The verdict's short word, for the table's state column.
std::string StateWord(const StationEvent& event) {
    switch (event.Class()) {
        case StationEvent::Result::Done:
            return "done";
        case StationEvent::Result::UpToDate:
            return "up to date";
        case StationEvent::Result::Failed:
            break;
    }
    return "FAILED";
}

std::string TallyText(const StationTally& tally) {
    return std::to_string(tally.done) + " done, " + std::to_string(tally.upToDate) + " up to date, " +
           std::to_string(tally.failed) + " failed";
}

// The rate is told once a few headsets are through: before, it says more
// of the first one's wait than of the bench.
constexpr int kRateAfterHeadsets = 3;

// "12.5 headsets an hour", or nothing before kRateAfterHeadsets.
std::string RateText(const StationTally& tally) {
    const auto perHour = tally.PerHour();
    // Empty as well when the tally has no rate to give; the callers then leave out the comma
    // before it. With two headsets nothing is told, from the third on the rate is.
    if (!perHour || tally.Headsets() < kRateAfterHeadsets) return {};
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.1f headsets an hour", *perHour);
    return rate;
}

// The station's end: "...; 4 headsets, 12.5 headsets an hour, first pass 3 of 4 (75 %)".
std::string FinalTallyText(const StationTally& tally) {
    const int headsets = tally.Headsets();
    // Returns early because the percentage below divides by headsets.
    if (headsets == 0) return TallyText(tally);
    const std::string rate = RateText(tally);
    // Multiplied by 100 before the whole-number division: 2 of 3 gives 200 / 3 = 66 %, whereas 2 /
    // 3 first would give 0. The fraction is cut.
    return TallyText(tally) + "; " + std::to_string(headsets) + (headsets == 1 ? " headset" : " headsets") +
           (rate.empty() ? "" : ", " + rate) + ", first pass " + std::to_string(tally.firstPass) + " of " +
           std::to_string(headsets) + " (" + std::to_string(tally.firstPass * 100 / headsets) + " %)";
}

// The table's last line, shorter: "...; first pass 3 of 4, 12.5 headsets an hour".
std::string TableTallyText(const StationTally& tally) {
    if (tally.Headsets() == 0) return TallyText(tally);
    const std::string rate = RateText(tally);
    return TallyText(tally) + "; first pass " + std::to_string(tally.firstPass) + " of " +
           std::to_string(tally.Headsets()) + (rate.empty() ? "" : ", " + rate);
}

// The image as the start's check found it, for one line.
std::string ImageText(const ImageFacts& image) {
    const std::string name = "image " + image.fileName + ": ";
    switch (image.decision) {
        case ImageFacts::Decision::Unusable:
            return name + "not usable: " + image.problem;
        case ImageFacts::Decision::Refused:
            return name + "not sent: " + image.problem;
        case ImageFacts::Decision::Missing:
            return name + "missing";
        // The decisions not named above share this text: the size and what was found of the
        // signature.
        default:
            return name + std::to_string(image.size) + " bytes, " + image.signatureNote;
    }
}

// The event's headset, and its slot at a bench with slots.
QJsonObject HeadsetFields(const StationEvent& event) {
    const Headset& headset = event.headset;
    QJsonObject fields{{"serial", QString::fromStdString(headset.serial)},
                       {"port", QString::fromStdString(headset.port)},
                       {"product", QString::fromStdString(headset.product)},
                       {"version", QString::fromStdString(headset.VersionText())}};
    // At a bench without slots the key is left out, not written as an empty text.
    if (!event.slot.empty()) fields["slot"] = QString::fromStdString(event.slot);
    return fields;
}

QJsonObject TallyFields(const StationTally& tally) {
    return {{"done", tally.done}, {"up_to_date", tally.upToDate}, {"failed", tally.failed}};
}

// Works on its own copy, so OnEvent can extend the same headset object for several events. Where
// both have a key, the value from more replaces the first.
QJsonObject With(QJsonObject fields, const QJsonObject& more) {
    for (auto at = more.begin(); at != more.end(); ++at) fields.insert(at.key(), at.value());
    return fields;
}

}  // namespace

StationFace::StationFace(const CliOptions& options, DeviceId id, CliOutput& out, Station::Scope scope)
    : options_(options), id_(id), out_(out), scope_(scope) {}

int StationFace::Run(DeviceLibrary& library, ConsoleCapture* console) {
    const bool all = scope_ == Station::Scope::PresentAtStart;
    Station::Settings settings;
    settings.unattended = UnattendedOptionsOf(options_, id_, console);
    settings.count = options_.count;
    settings.scope = scope_;
    // A copy, so the slot files read next work on the station's settings and leave options_ as it
    // was.
    settings.bench = options_.bench;
    for (const std::string& file : options_.slotFiles) {
        std::string problem;
        if (!ReadSlotsFile(file, settings.bench, problem)) {
            out_.Error(kStatusCannotRun, problem);
            return kStatusCannotRun;
        }
    }
    // Tested after the files are read, since the slots may come from them alone.
    if (settings.bench.onlySlots && settings.bench.Empty()) {
        out_.Error(kStatusUsage, "--only-slots needs the bench's slots: --slots FILE or --slot PORT=LABEL");
        return kStatusUsage;
    }
    if (all) runClock_.start();
    // One after another unless asked: a person at a bench is told one
    // headset at a time.
    settings.parallel = options_.parallel > 0 ? options_.parallel : 1;
    // A worker's session settings are its first line; its command line
    // names its port for a process listing.
    settings.worker = [](const std::string& port) {
        return std::vector<std::string>{"qelvaro-cli", "bench-worker", "--port", port};
    };
    // The settings are moved from here, so whatever the station needs has to be set above.
    Station station(
        library, loop_, std::move(settings), [this](const StationEvent& e) { Render(e); },
        [this, all](const StationTally& tally) {
            // Set before anything else: from here on DrawTable draws nothing, and Run can tell
            // that the station has ended even if its event loop has not begun.
            ended_ = true;
            // Headsets this user could not open make the run one that could not do its work.
            status_ = all ? RunStatus() : tally.failed == 0 && rightsMissing_ ? kStatusCannotRun : ExitStatusOf(tally);
            QCoreApplication::exit(status_);
        });
    // Notices first, so that no arrival after the first listing is missed.
    const auto onNotice = [&station](const platform::DeviceNotice& notice) {
        // A USB device's name in sysfs is its port.
        const std::string port = notice.syspath.substr(notice.syspath.rfind('/') + 1);
        // A path ending in "/1-4" gives the port "1-4". Without a slash rfind returns npos, and
        // adding 1 wraps round to 0, so the whole text is taken.
        notice.arrived ? station.Arrived(port) : station.Removed(port);
    };
    const auto monitor = platform::DeviceMonitor::Start(platform::DeviceClass::kUsbDevice, onNotice);
    // Without notices a headset plugged in or pulled later would go unseen, so the station is not
    // started.
    if (!monitor) {
        out_.Error(kStatusCannotRun,
                   "the device notices cannot be followed (udev monitor): check that /run/udev is "
                   "available");
        return kStatusCannotRun;
    }
    // The face notes the signal before the station hears of it, so whatever Stop sets off already
    // finds signalled_ set.
    platform::WatchTerminationSignals([this, &station](int signal) {
        OnSignal(signal);
        station.Stop(signal);
    });
    // Only a terminal has a table to keep current. The tick of 1000 ms matches the restart
    // countdown, which is shown in whole seconds.
    if (out_.form() == CliOutput::Form::Terminal) {
        QObject::connect(&ticks_, &QTimer::timeout, [this] { Tick(); });
        ticks_.start(1000);
    }
    station.Start();
    // The station may end within Start, before the event loop runs. QCoreApplication::exit has no
    // effect on a loop not yet begun, so exec would then wait for an end that has already passed.
    if (!ended_) QCoreApplication::exec();
    // The handler set above holds a reference to station, a local of this function; it is replaced
    // before the return so that a later signal does not reach a destroyed object.
    platform::WatchTerminationSignals({});
    ticks_.stop();
    // Since ended_ keeps the table from being drawn again, the lines said so far are what stays on
    // the screen.
    EraseTable();
    return status_;
}

void StationFace::OnSignal(int signal) {
    // Keeps the first signal: a SIGTERM after Ctrl-C leaves the number of the Ctrl-C here, though
    // station.Stop is told of both.
    if (!signalled_) signalled_ = signal;
}

// Broken to the width, as the table is: a line the terminal wraps would not
// be the one line its cursor count takes it for, and the redraw that erases
// the table would leave part of it behind.
std::string StationFace::TerminalLines(const std::string& text) const {
    std::string lines;
    // Escaped first and wrapped afterwards, because escaping can lengthen the text and the width
    // has to hold for what is really written. One column is left free, as in the table.
    for (const std::string& piece : WrappedToColumns(EscapedForTerminal(text), out_.TerminalSize().columns - 1))
        lines += piece + "\n";
    return lines;
}

// The order matters: the table is erased while tableLines_ still fits the screen, then the line
// takes its place, and the table is drawn anew below it. Redraw with 0 erases nothing and just
// writes. The caller gives the sentence and the JSON fields together, so the two tell of the same
// moment.
void StationFace::Say(const std::string& line, const char* event, QJsonObject fields) {
    EraseTable();
    if (out_.form() == CliOutput::Form::Terminal)
        out_.Redraw(0, TerminalLines(where_ + line));
    else
        out_.Line(where_ + line);
    out_.Event(event, std::move(fields));
    DrawTable();
}

// On a terminal the text goes straight to standard error, with the command's name put in front
// here, so that it can be wrapped like the other lines. The table makes way for it as in Say.
void StationFace::Notice(const std::string& text) {
    EraseTable();
    if (out_.form() == CliOutput::Form::Terminal)
        WriteStandardError(TerminalLines("qelvaro-cli: " + text));
    else
        out_.Notice(text);
    DrawTable();
}

void StationFace::OnEvent(const StationEvent& event) {
    // The name is the key of rows_ and shownTens_, so a headset has to keep the same one from its
    // arrival until it is pulled.
    const std::string name = event.headset.Name();
    const QJsonObject headset = HeadsetFields(event);
    // At a bench with slots, each line about a headset starts with where it is.
    where_ = event.slot.empty() ? std::string() : event.slot + ": ";
    switch (event.kind) {
        case StationEvent::Kind::KeyProblem:
            Say(event.text, "key_problem", {{"problem", QString::fromStdString(event.text)}});
            break;
        case StationEvent::Kind::ImageFound: {
            // The same facts as upgrade's image event, with what was found
            // of its signature or why it is not sent.
            QJsonObject facts = ImageFactsJson(event.image);
            // One key for either case: for an image that can be sent, what was found of its
            // signature, otherwise the problem that holds it back.
            facts["note"] =
                QString::fromStdString(event.image.Sendable() ? event.image.signatureNote : event.image.problem);
            Say(ImageText(event.image), "image", facts);
            break;
        }
        case StationEvent::Kind::NoImage:
            Say("no firmware image (*.bin) in " + event.folder +
                    ": a headset fails until its \"<product>.bin\" is there",
                "no_image", {{"folder", QString::fromStdString(event.folder)}});
            break;
        case StationEvent::Kind::ImageChanged:
            Say("image changed: " + event.text, "image_changed",
                {{"file", QString::fromStdString(event.image.fileName)},
                 {"size", static_cast<qint64>(event.image.size)},
                 {"change", QString::fromStdString(event.text)}});
            break;
        case StationEvent::Kind::Waiting: {
            QJsonObject fields{{"id", QString::fromStdString(id_.Text())}};
            // Told in JSON when more than one is upgraded at once; a missing at_once therefore
            // means one at a time.
            if (event.atOnce > 1) fields["at_once"] = event.atOnce;
            // The lot every record of this station is tagged with.
            const std::string lot = options_.lot.empty() ? std::string() : " (lot " + options_.lot + ")";
            if (!options_.lot.empty()) fields["lot"] = QString::fromStdString(options_.lot);
            Say("waiting for headsets " + id_.Text() + lot + ": plug them in, " +
                    (event.atOnce > 1 ? "up to " + std::to_string(event.atOnce) + " are upgraded at once"
                                      : std::string("one is upgraded at a time")) +
                    " (Ctrl-C ends)",
                "waiting", fields);
            break;
        }
        case StationEvent::Kind::Arrived: {
            // The row is changed before Say, because Say ends by drawing the table and so shows
            // the new state along with the line. The other cases that touch a row or the tally
            // keep this order.
            Row& row = RowOf(event.headset);
            row.shown.phase = Phase::Waiting;
            row.shown.detail = event.headset.product + " " + event.headset.VersionText();
            Say(name + ": arrived, " + event.headset.product + " " + event.headset.VersionText() + ", waiting",
                "arrived", headset);
            if (event.interrupted)
                Say(name + ": " + InterruptedRunText(*event.interrupted) + "; it is upgraded again in its turn",
                    "interrupted", headset);
            break;
        }
        case StationEvent::Kind::Started: {
            Row& row = RowOf(event.headset);
            row.shown.phase = Phase::Downloading;
            row.shown.percent = 0;
            row.shown.secondsLeft.reset();
            row.shown.detail.clear();
            // Below the first ten, so that plain output begins with "0 %"; set again at each
            // start, so that a second upgrade of the same headset counts from the beginning.
            shownTens_[name] = -1;
            Say(name + ": upgrading " + event.headset.product + " " + event.headset.VersionText() + " with " +
                    event.image.fileName,
                "started",
                With(headset, {{"image", QString::fromStdString(event.image.fileName)},
                               {"sha256", QString::fromStdString(event.image.sha256)}}));
            break;
        }
        case StationEvent::Kind::Restarting: {
            Row& row = RowOf(event.headset);
            row.shown.phase = Phase::Restarting;
            // The end is kept as a point in time, not as seconds left, so a redraw at whatever
            // moment can work out the rest. The steady clock is not moved by a change of the
            // system's time.
            row.restartEnds = SteadyClock::now() + event.restartWait;
            // Rounded up, so that the wait told is not shorter than the real one: 1500 ms reads "2
            // s".
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(event.restartWait).count();
            Say(name + ": sent, its restart is awaited up to " + std::to_string(seconds) + " s", "restarting",
                With(headset, {{"wait", static_cast<qint64>(seconds)}}));
            break;
        }
        case StationEvent::Kind::Progress:
            OnProgress(event);
            break;
        case StationEvent::Kind::Result: {
            // Taken over before Say, because the table's last line is made from tally_.
            tally_ = event.tally;
            const std::string text = ResultText(event);
            Row& row = RowOf(event.headset);
            const bool failed = event.Class() == StationEvent::Result::Failed;
            row.shown.phase = failed ? Phase::Failed : Phase::Done;
            row.shown.state = StateWord(event);
            // The state column has the short word, so the detail holds what it lacks: the cause of
            // a failure, else the new version, else nothing.
            row.shown.detail = failed               ? event.Cause()
                               : event.versionAfter ? VersionText(*event.versionAfter)
                                                    : std::string();
            // The class for the tally, beside the verdict's own name (upgrade --json's and history's).
            QJsonObject fields = With(headset, {{"result", TallyClassName(event.Class())},
                                                {"outcome", OutcomeName(event.verdict.kind)},
                                                {"cause", QString::fromStdString(failed ? event.Cause() : "")},
                                                {"tally", TallyFields(event.tally)}});
            // The key is there for each result, with null when the version is not known, so a
            // reader need not test for it.
            fields["version_after"] = event.versionAfter
                                          ? QJsonValue(QString::fromStdString(VersionText(*event.versionAfter)))
                                          : QJsonValue();
            Say(name + ": " + text, "result", fields);
            break;
        }
        case StationEvent::Kind::Unplug: {
            const bool failed = event.Class() == StationEvent::Result::Failed;
            Row& row = RowOf(event.headset);
            // Set here as well as at the result, so the row is right whichever of the two events
            // came before.
            row.shown.phase = failed ? Phase::Failed : Phase::Done;
            // The verdict's word stays in its column; what to do leads the detail.
            row.shown.state = StateWord(event);
            row.shown.detail = failed               ? "put it aside: " + event.Cause()
                               : event.versionAfter ? "unplug it, " + VersionText(*event.versionAfter)
                                                    : std::string("unplug it");
            Say("unplug " + event.headset.ShortName() + " (" + ResultText(event) + ")" +
                    (failed ? " and put it aside" : ""),
                "unplug",
                With(headset, {{"result", TallyClassName(event.Class())},
                               {"outcome", OutcomeName(event.verdict.kind)},
                               {"put_aside", failed}}));
            break;
        }
        case StationEvent::Kind::Pulled:
            // A headset plugged in again gets a fresh row at the end of the table, with nothing
            // left of its earlier verdict.
            std::erase_if(rows_, [&name](const Row& row) { return row.key == name; });
            Say(name + ": pulled", "pulled", headset);
            break;
        case StationEvent::Kind::Stopping:
            Say("stopping (" + SignalName(event.signal) + "): " + event.headset.ShortName() +
                    "'s upgrade runs to its end and its restart is checked; then the station ends",
                "stopping", With(headset, {{"signal", event.signal}}));
            break;
        case StationEvent::Kind::Tally: {
            tally_ = event.tally;
            // A line only when it says something new; JSON gets every one.
            const std::string said = TallyText(event.tally);
            // The plain counts are compared, so a tally in which just the rate has moved is passed
            // over. The last one is told even when the counts are the same, as it carries the rate
            // and the first pass.
            if (!event.final && out_.form() != CliOutput::Form::Json && said == saidTally_) break;
            saidTally_ = said;
            Say(event.final ? "station ended: " + FinalTallyText(event.tally) : "tally: " + said, "tally",
                With(TallyFields(event.tally), {{"final", event.final}}));
            break;
        }
        case StationEvent::Kind::Notice:
            Notice(where_ + name + ": " + event.text);
            break;
        case StationEvent::Kind::NotASlot:
            Say(name + ": on no slot of this bench, left alone (--only-slots)", "not_a_slot", headset);
            break;
        // These make no line. They are named instead of left to a default, so that a compiler
        // which warns of unhandled enumerators points here when a kind is added.
        case StationEvent::Kind::Connected:
        case StationEvent::Kind::ListingFailed:
        case StationEvent::Kind::NonePresent:
        case StationEvent::Kind::NotTaken:
            break;
        // Nothing here clears rightsMissing_ again: at the end of a station without failures it
        // turns the status into kStatusCannotRun, even if the headset could be opened later. A
        // failed headset outweighs it. The row and the tally are left as they are.
        case StationEvent::Kind::NoRights:
            // This user's rights, not the headset: nothing is set aside.
            rightsMissing_ = true;
            Notice(where_ + name + ": " + NoAccessMessage(event.text));
            out_.Event("no_rights", With(headset, {{"reason", QString::fromStdString(event.text)}}));
            break;
    }
}

// The row is brought up to date in each form of output, but what is written differs: an event for
// each report in JSON, a line for each ten in plain text, and a redrawn table on a terminal.
void StationFace::OnProgress(const StationEvent& event) {
    const std::string name = event.headset.Name();
    Row& row = RowOf(event.headset);
    row.shown.phase = Phase::Downloading;
    row.shown.percent = event.percent;
    // The time left at the pace so far: what is left over what was done.
    const double seconds = std::chrono::duration<double>(event.elapsed).count();
    // At 0 the division has no pace to go by, and at 100 nothing is left. In between, 30 s for 40
    // % gives 30 * 60 / 40 = 45 s left.
    if (event.percent > 0 && event.percent < 100)
        row.shown.secondsLeft = static_cast<int>(std::lround(seconds * (100 - event.percent) / event.percent));
    else
        row.shown.secondsLeft.reset();
    switch (out_.form()) {
        case CliOutput::Form::Json:
            out_.Event("progress", With(HeadsetFields(event), {{"percent", event.percent}}));
            break;
        case CliOutput::Form::Plain: {
            // One line for each ten the percentage has reached.
            int& shown = shownTens_[name];
            // With shown at 1, a report of 35 % writes "20 %" and "30 %" and leaves shown at 3; 38
            // % after that writes nothing. A jump thus skips no ten.
            for (int ten = shown + 1; ten <= event.percent / 10; ++ten)
                out_.Line(where_ + name + ": " + std::to_string(ten * 10) + " %");
            // Does not go back: a lower percentage in a later report neither writes a line nor
            // makes earlier ones come again.
            shown = std::max(shown, event.percent / 10);
            break;
        }
        case CliOutput::Form::Terminal:
            EraseTable();
            DrawTable();
            break;
    }
}

// Finds the headset's row or appends one, so an event may be the first that is heard of a headset.
// Use the reference before rows_ changes again, since adding or erasing rows may move the others.
StationFace::Row& StationFace::RowOf(const Headset& headset) {
    const std::string key = headset.Name();
    auto row = std::find_if(rows_.begin(), rows_.end(), [&key](const Row& r) { return r.key == key; });
    if (row != rows_.end()) return *row;
    Row added{key, {}, {}};
    // The serial and the port are filled in once, when the row is made; later events change the
    // phase, the state and the detail.
    added.shown.serial = headset.serial;
    added.shown.port = headset.port;
    return rows_.emplace_back(std::move(added));
}

void StationFace::EraseTable() {
    // Zero lines means that no table is on the screen, so calling this twice in a row erases
    // nothing more.
    if (out_.form() != CliOutput::Form::Terminal || tableLines_ == 0) return;
    // The count has to match what DrawTable wrote: too small and part of the old table stays, too
    // large and lines said before are lost.
    out_.Redraw(tableLines_, "");
    tableLines_ = 0;
}

void StationFace::DrawTable() {
    if (out_.form() != CliOutput::Form::Terminal || ended_) return;
    // One size serves the whole drawing, and Tick compares it with the current one to notice a
    // resized window.
    drawnSize_ = out_.TerminalSize();
    const auto now = SteadyClock::now();
    std::vector<StationTableRow> rows;
    for (Row& row : rows_) {
        // Worked out afresh at each drawing: with 2.3 s left the row shows 3, and once the time is
        // over it stays at 0 instead of going negative.
        if (row.shown.phase == Phase::Restarting)
            row.shown.restartSeconds = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::seconds>(row.restartEnds - now).count()));
        rows.push_back(row.shown);
    }
    // The last column stays free: terminals differ in when a full line wraps.
    std::string table;
    for (const std::string& line :
         StationTableLines(rows, (options_.lot.empty() ? "" : "lot " + options_.lot + ": ") + TableTallyText(tally_),
                           drawnSize_.columns - 1, drawnSize_.lines))
        table += line + "\n";
    out_.Redraw(0, table);
    // Counted in the text itself, not taken from the number of rows, because the tally's line
    // comes on top and the lines are fitted to the terminal's size.
    tableLines_ = static_cast<int>(std::count(table.begin(), table.end(), '\n'));
}

// Covers what changes without an event: the countdown of a restart and the size of the window.
// Progress and said lines redraw the table themselves.
void StationFace::Tick() {
    if (tableLines_ == 0) return;
    const CliOutput::Size size = out_.TerminalSize();
    const bool restarting =
        std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.shown.phase == Phase::Restarting; });
    // Leaves a table that would look the same alone, so an idle station does not rewrite the
    // screen each second.
    if (!restarting && size.columns == drawnSize_.columns && size.lines == drawnSize_.lines) return;
    EraseTable();
    DrawTable();
}
