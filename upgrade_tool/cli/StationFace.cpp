#include "StationFace.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <algorithm>

#include "CliText.h"
#include "ExeFolder.h"
#include "ExitStatus.h"
#include "TerminalText.h"
#include "UpgradeRuns.h"
#include "platform/device_monitor.h"
#include "platform/termination_signals.h"

namespace {

constexpr int kBarWidth = 20;

const char* ResultName(StationEvent::Result result) {
    switch (result) {
        case StationEvent::Result::Done:
            return "done";
        case StationEvent::Result::UpToDate:
            return "up_to_date";
        case StationEvent::Result::Failed:
            break;
    }
    return "failed";
}

// "done, V_101", "up to date, V_101", "FAILED: <cause>".
std::string ResultText(const StationEvent& event) {
    const std::string after = event.versionAfter ? ", " + VersionText(*event.versionAfter) : std::string();
    switch (event.result) {
        case StationEvent::Result::Done:
            return "done" + after;
        case StationEvent::Result::UpToDate:
            return "up to date" + after;
        case StationEvent::Result::Failed:
            break;
    }
    return "FAILED: " + event.cause;
}

std::string TallyText(const StationTally& tally) {
    return std::to_string(tally.done) + " done, " + std::to_string(tally.upToDate) + " up to date, " +
           std::to_string(tally.failed) + " failed";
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
        default:
            return name + std::to_string(image.size) + " bytes, " + image.signatureNote;
    }
}

// A column of the live table: text, padded with blanks to width bytes.
std::string Cell(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

QJsonObject HeadsetFields(const Headset& headset) {
    return {{"serial", QString::fromStdString(headset.serial)},
            {"port", QString::fromStdString(headset.port)},
            {"product", QString::fromStdString(headset.product)},
            {"version", QString::fromStdString(headset.VersionText())}};
}

QJsonObject TallyFields(const StationTally& tally) {
    return {{"done", tally.done}, {"up_to_date", tally.upToDate}, {"failed", tally.failed}};
}

QJsonObject With(QJsonObject fields, const QJsonObject& more) {
    for (auto at = more.begin(); at != more.end(); ++at) fields.insert(at.key(), at.value());
    return fields;
}

}  // namespace

StationFace::StationFace(const CliOptions& options, DeviceId id, CliOutput& out)
    : options_(options), id_(id), out_(out) {}

int StationFace::Run(DeviceLibrary& library, ConsoleCapture* console) {
    Station::Settings settings;
    settings.id = id_;
    settings.programFolder = GetExeFolder();
    settings.console = console;
    settings.verifyTimeout = std::chrono::seconds(options_.verifySeconds);
    settings.reinstall = options_.reinstall;
    settings.allowOlder = options_.allowOlder;
    settings.count = options_.count;
    Station station(
        library, loop_, std::move(settings), [this](const StationEvent& e) { OnEvent(e); },
        [this](const StationTally& tally) {
            ended_ = true;
            // Headsets this user could not open make the run one that could not do its work.
            status_ = tally.failed == 0 && rightsMissing_ ? kStatusCannotRun : ExitStatusOf(tally);
            QCoreApplication::exit(status_);
        });
    // Notices first, so that no arrival after the first listing is missed.
    const auto onNotice = [&station](const platform::DeviceNotice& notice) {
        notice.arrived ? station.Arrived() : station.Removed();
    };
    const auto monitor = platform::DeviceMonitor::Start(platform::DeviceClass::kUsbDevice, onNotice);
    if (!monitor) {
        out_.Error(kStatusCannotRun,
                   "the device notices cannot be followed (udev monitor): check that /run/udev is "
                   "available");
        return kStatusCannotRun;
    }
    platform::WatchTerminationSignals([&station](int signal) { station.Stop(signal); });
    station.Start();
    if (!ended_) QCoreApplication::exec();
    platform::WatchTerminationSignals({});
    EraseTable();
    return status_;
}

void StationFace::Say(const std::string& line, const char* event, QJsonObject fields) {
    EraseTable();
    out_.Line(line);
    out_.Event(event, std::move(fields));
    DrawTable();
}

void StationFace::OnEvent(const StationEvent& event) {
    const std::string name = event.headset.Name();
    const QJsonObject headset = HeadsetFields(event.headset);
    switch (event.kind) {
        case StationEvent::Kind::KeyProblem:
            Say(event.text, "key_problem", {{"problem", QString::fromStdString(event.text)}});
            break;
        case StationEvent::Kind::ImageFound:
            Say(ImageText(event.image), "image",
                {{"file", QString::fromStdString(event.image.fileName)},
                 {"size", static_cast<qint64>(event.image.size)},
                 {"sha256", QString::fromStdString(event.image.sha256)},
                 {"signer", QString::fromStdString(event.image.signer)},
                 {"announced", event.image.announced
                                   ? QJsonValue(QString::fromStdString(VersionText(*event.image.announced)))
                                   : QJsonValue()},
                 {"usable", event.image.decision == ImageFacts::Decision::Send},
                 {"note",
                  QString::fromStdString(event.image.decision == ImageFacts::Decision::Send ? event.image.signatureNote
                                                                                            : event.image.problem)}});
            break;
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
        case StationEvent::Kind::Waiting:
            Say("waiting for headsets " + id_.Text() + ": plug them in, one is upgraded at a time (Ctrl-C ends)",
                "waiting", {{"id", QString::fromStdString(id_.Text())}});
            break;
        case StationEvent::Kind::Arrived:
            SetRow(event.headset, "waiting");
            Say(name + ": arrived, " + event.headset.product + " " + event.headset.VersionText() + ", waiting",
                "arrived", headset);
            if (event.interrupted)
                Say(name + ": " + InterruptedRunText(*event.interrupted) + "; it is upgraded again in its turn",
                    "interrupted", headset);
            break;
        case StationEvent::Kind::Started:
            SetRow(event.headset, "upgrading", 0);
            shownTens_[name] = -1;
            Say(name + ": upgrading " + event.headset.product + " " + event.headset.VersionText() + " with " +
                    event.image.fileName,
                "started",
                With(headset, {{"image", QString::fromStdString(event.image.fileName)},
                               {"sha256", QString::fromStdString(event.image.sha256)}}));
            break;
        case StationEvent::Kind::Progress:
            OnProgress(event);
            break;
        case StationEvent::Kind::Result: {
            tally_ = event.tally;
            const std::string text = ResultText(event);
            SetRow(event.headset, text);
            QJsonObject fields = With(headset, {{"result", ResultName(event.result)},
                                                {"cause", QString::fromStdString(event.cause)},
                                                {"tally", TallyFields(event.tally)}});
            fields["version_after"] = event.versionAfter
                                          ? QJsonValue(QString::fromStdString(VersionText(*event.versionAfter)))
                                          : QJsonValue();
            Say(name + ": " + text, "result", fields);
            break;
        }
        case StationEvent::Kind::Unplug: {
            const bool failed = event.result == StationEvent::Result::Failed;
            SetRow(event.headset, failed ? "FAILED: unplug, put aside" : "unplug");
            Say("unplug " + StationLabel(event.headset) + " (" + ResultText(event) + ")" +
                    (failed ? " and put it aside" : ""),
                "unplug", With(headset, {{"result", ResultName(event.result)}, {"put_aside", failed}}));
            break;
        }
        case StationEvent::Kind::Pulled:
            std::erase_if(rows_, [&name](const Row& row) { return row.key == name; });
            Say(name + ": pulled", "pulled", headset);
            break;
        case StationEvent::Kind::Stopping:
            Say("stopping (" + SignalName(event.signal) + "): " + StationLabel(event.headset) +
                    "'s upgrade runs to its end and its restart is checked; then the station ends",
                "stopping", With(headset, {{"signal", event.signal}}));
            break;
        case StationEvent::Kind::Tally:
            tally_ = event.tally;
            Say((event.final ? "station ended: " : "tally: ") + TallyText(event.tally), "tally",
                With(TallyFields(event.tally), {{"final", event.final}}));
            break;
        case StationEvent::Kind::Notice:
            EraseTable();
            out_.Notice(name + ": " + event.text);
            DrawTable();
            break;
        case StationEvent::Kind::NoRights:
            // This user's rights, not the headset: nothing is set aside.
            rightsMissing_ = true;
            EraseTable();
            out_.Notice(name + ": " + NoAccessMessage(event.text));
            out_.Event("no_rights", With(headset, {{"reason", QString::fromStdString(event.text)}}));
            DrawTable();
            break;
    }
}

void StationFace::OnProgress(const StationEvent& event) {
    const std::string name = event.headset.Name();
    SetRow(event.headset, "upgrading", event.percent);
    switch (out_.form()) {
        case CliOutput::Form::Json:
            out_.Event("progress", With(HeadsetFields(event.headset), {{"percent", event.percent}}));
            break;
        case CliOutput::Form::Plain: {
            // One line for each ten the percentage has reached.
            int& shown = shownTens_[name];
            for (int ten = shown + 1; ten <= event.percent / 10; ++ten)
                out_.Line(name + ": " + std::to_string(ten * 10) + " %");
            shown = std::max(shown, event.percent / 10);
            break;
        }
        case CliOutput::Form::Terminal:
            EraseTable();
            DrawTable();
            break;
    }
}

void StationFace::SetRow(const Headset& headset, const std::string& state, int percent) {
    const std::string key = headset.Name();
    auto row = std::find_if(rows_.begin(), rows_.end(), [&key](const Row& r) { return r.key == key; });
    if (row == rows_.end()) row = rows_.insert(rows_.end(), Row{key, headset, {}, -1});
    row->state = state;
    row->percent = percent;
}

void StationFace::EraseTable() {
    if (out_.form() != CliOutput::Form::Terminal || tableLines_ == 0) return;
    out_.Text("\x1b[" + std::to_string(tableLines_) + "A\r\x1b[J");
    tableLines_ = 0;
}

void StationFace::DrawTable() {
    if (out_.form() != CliOutput::Form::Terminal || ended_) return;
    char line[256];
    std::string table;
    std::snprintf(line, sizeof line, "  %-10s %-8s %-32s %s\n", "serial", "port", "state", "progress");
    table += line;
    for (const Row& row : rows_) {
        std::string progress;
        if (row.percent >= 0) {
            const int filled = row.percent * kBarWidth / 100;
            progress = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " +
                       std::to_string(row.percent) + " %";
        }
        // The headset's strings escaped, however long that makes them.
        table += "  " + Cell(EscapedForTerminal(TextColumn(row.headset.serial)), 10) + " " +
                 Cell(EscapedForTerminal(row.headset.port), 8) + " " +
                 Cell(EscapedForTerminal(row.state).substr(0, 32), 32) + " " + progress + "\n";
    }
    table += "  " + TallyText(tally_) + "\n";
    out_.Text(table);
    tableLines_ = 2 + static_cast<int>(rows_.size());
}
