#include "WorkerLines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Outcome.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QJsonValue& value) { return value.toString().toStdString(); }

// A size: a whole number from 0 to the largest a double holds exactly,
// else nullopt (a hostile line's 1e300 is no size).
std::optional<std::int64_t> SizeIn(const QJsonValue& value) {
    constexpr double kLargest = 9007199254740992.0;  // 2^53
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= 0 && number <= kLargest) || number != static_cast<double>(static_cast<std::int64_t>(number)))
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// A whole number within [low, high], else nullopt.
std::optional<int> IntIn(const QJsonValue& value, int low, int high) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= low && number <= high) || number != static_cast<int>(number)) return std::nullopt;
    return static_cast<int>(number);
}

// The image's decision by name on the lines: its ordinal would change
// meaning with the enum's order.
struct DecisionName {
    ImageFacts::Decision decision;
    const char* name;
};
constexpr DecisionName kDecisions[] = {
    {ImageFacts::Decision::Send, "send"},       {ImageFacts::Decision::UpToDate, "up-to-date"},
    {ImageFacts::Decision::Older, "older"},     {ImageFacts::Decision::Refused, "refused"},
    {ImageFacts::Decision::Missing, "missing"}, {ImageFacts::Decision::Unusable, "unusable"}};
static_assert(std::size(kDecisions) == static_cast<std::size_t>(ImageFacts::Decision::Unusable) + 1);

const char* NameOf(ImageFacts::Decision decision) {
    for (const DecisionName& row : kDecisions)
        if (row.decision == decision) return row.name;
    return "missing";
}

std::optional<ImageFacts::Decision> DecisionNamed(const std::string& name) {
    for (const DecisionName& row : kDecisions)
        if (name == row.name) return row.decision;
    return std::nullopt;
}
constexpr RestartCheck::Kind kRestartKinds[] = {RestartCheck::Kind::Verified, RestartCheck::Kind::VersionUnexpected,
                                                RestartCheck::Kind::DidNotRestart, RestartCheck::Kind::NotBack};

QJsonObject ImageJson(const ImageFacts& image) {
    QJsonObject object{
        {"decision", NameOf(image.decision)}, {"file", Q(image.fileName)},   {"size", static_cast<double>(image.size)},
        {"sha256", Q(image.sha256)},          {"signer", Q(image.signer)},   {"headset_version", image.headsetVersion},
        {"note", Q(image.signatureNote)},     {"problem", Q(image.problem)}, {"key", Q(image.signerKey)}};
    if (image.announced) object["announced"] = *image.announced;
    return object;
}

std::optional<ImageFacts> ImageFromJson(const QJsonObject& object) {
    const auto decision = DecisionNamed(S(object["decision"]));
    const auto version = IntIn(object["headset_version"], 0, 0xFFFF);
    const auto size = SizeIn(object["size"]);
    if (!decision || !version || !size) return std::nullopt;
    ImageFacts image;
    image.decision = *decision;
    image.fileName = S(object["file"]);
    image.size = *size;
    image.sha256 = S(object["sha256"]);
    image.signer = S(object["signer"]);
    image.headsetVersion = static_cast<std::uint16_t>(*version);
    image.signatureNote = S(object["note"]);
    image.problem = S(object["problem"]);
    image.signerKey = S(object["key"]);
    if (const auto announced = IntIn(object["announced"], 0, 0xFFFF))
        image.announced = static_cast<std::uint16_t>(*announced);
    return image;
}

QJsonObject OutcomeJson(const Outcome& outcome) {
    QJsonObject object{{"outcome", OutcomeName(outcome.kind)}, {"cause", Q(OutcomeCause(outcome))},
                       {"advice", Q(OutcomeAdvice(outcome))},  {"library_message", Q(outcome.libraryMessage)},
                       {"detail", Q(outcome.detail)},          {"reports_sent", outcome.reportsSent},
                       {"reports_total", outcome.reportsTotal}};
    if (const auto& restart = outcome.restart) {
        QJsonObject check{{"kind", RestartCheckName(restart->kind)},
                          {"before", restart->before},
                          {"after", restart->after},
                          {"port", Q(restart->port)},
                          {"timeout", restart->timeoutSeconds}};
        if (restart->expected) check["expected"] = *restart->expected;
        object["restart"] = check;
    }
    return object;
}

std::optional<Outcome> OutcomeFromJson(const QJsonObject& object) {
    Outcome outcome;
    const auto kind = OutcomeKindNamed(S(object["outcome"]));
    const auto sent = IntIn(object["reports_sent"], 0, INT32_MAX);
    const auto total = IntIn(object["reports_total"], 0, INT32_MAX);
    if (!kind || !sent || !total) return std::nullopt;
    outcome.kind = *kind;
    outcome.libraryMessage = S(object["library_message"]);
    outcome.detail = S(object["detail"]);
    outcome.reportsSent = *sent;
    outcome.reportsTotal = *total;
    if (object.contains("restart")) {
        const QJsonObject check = object["restart"].toObject();
        const std::string checkName = S(check["kind"]);
        const auto checkKind = std::find_if(std::begin(kRestartKinds), std::end(kRestartKinds),
                                            [&](RestartCheck::Kind k) { return checkName == RestartCheckName(k); });
        const auto before = IntIn(check["before"], 0, 0xFFFF);
        const auto after = IntIn(check["after"], 0, 0xFFFF);
        const auto timeout = IntIn(check["timeout"], 0, INT32_MAX);
        if (checkKind == std::end(kRestartKinds) || !before || !after || !timeout) return std::nullopt;
        RestartCheck restart;
        restart.kind = *checkKind;
        restart.before = static_cast<std::uint16_t>(*before);
        restart.after = static_cast<std::uint16_t>(*after);
        restart.port = S(check["port"]);
        restart.timeoutSeconds = *timeout;
        if (const auto expected = IntIn(check["expected"], 0, 0xFFFF))
            restart.expected = static_cast<std::uint16_t>(*expected);
        outcome.restart = restart;
    }
    return outcome;
}

std::string Line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// The line as a JSON object, or nullopt.
std::optional<QJsonObject> ObjectOf(std::string_view line) {
    if (line.size() > kWorkerLineLimit) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

const char* NameOf(IdentityRule rule) { return rule == IdentityRule::Port ? "port" : "serial-else-port"; }

// The longest restart wait a station asks for: the command's --verify-timeout's.
constexpr int kLongestVerifyMs = 999'999'000;

}  // namespace

std::string SettingsLine(const WorkerSettings& settings) {
    const UnattendedOptions& options = settings.options;
    return Line({{"event", "settings"},
                 {"protocol", kWorkerProtocol},
                 {"serial", Q(settings.serial)},
                 {"port", Q(settings.port)},
                 {"identity", NameOf(settings.identity)},
                 {"image_given", settings.imageGiven},
                 {"reinstall", options.reinstall},
                 {"allow_older", options.allowOlder},
                 {"verify_timeout_ms", static_cast<double>(options.verifyTimeout.count())},
                 {"index", options.index},
                 {"program", Q(options.program)},
                 {"lot", Q(options.lot)}});
}

std::variant<WorkerSettings, std::string> ParseSettingsLine(std::string_view line) {
    if (line.size() > kWorkerLineLimit) return std::string("the station's settings are longer than a line may be");
    const auto object = ObjectOf(line);
    if (!object || S((*object)["event"]) != "settings")
        return std::string("the station's first line is not its settings");
    const auto protocol = IntIn((*object)["protocol"], 0, INT32_MAX);
    if (!protocol) return std::string("the station's settings do not say which protocol they speak");
    if (*protocol != kWorkerProtocol)
        return "the station speaks protocol " + std::to_string(*protocol) + ", this worker " +
               std::to_string(kWorkerProtocol) + ": run the station and its workers from one installation";
    const auto text = [&object](const char* name) -> std::optional<std::string> {
        const QJsonValue value = (*object)[name];
        if (!value.isString()) return std::nullopt;
        return S(value);
    };
    const auto flag = [&object](const char* name) -> std::optional<bool> {
        const QJsonValue value = (*object)[name];
        if (!value.isBool()) return std::nullopt;
        return value.toBool();
    };
    WorkerSettings settings;
    const auto serial = text("serial"), port = text("port"), identity = text("identity"), program = text("program"),
               lot = text("lot");
    const auto imageGiven = flag("image_given"), reinstall = flag("reinstall"), allowOlder = flag("allow_older");
    const auto verifyMs = IntIn((*object)["verify_timeout_ms"], 0, kLongestVerifyMs);
    const auto index = IntIn((*object)["index"], 0, INT32_MAX);
    if (!serial || !port || port->empty() || !identity || !program || !lot || !imageGiven || !reinstall ||
        !allowOlder || !verifyMs || !index)
        return std::string("the station's settings are incomplete or ill-formed");
    if (*identity != NameOf(IdentityRule::Port) && *identity != NameOf(IdentityRule::SerialElsePort))
        return "the station's settings name an unknown identity rule \"" + *identity + "\"";
    // Who keeps the records: the station, or the command's upgrade --all.
    if (*program != "station" && *program != "command")
        return "the station's settings name an unknown program \"" + *program + "\"";
    settings.serial = *serial;
    settings.port = *port;
    settings.identity = *identity == NameOf(IdentityRule::Port) ? IdentityRule::Port : IdentityRule::SerialElsePort;
    settings.imageGiven = *imageGiven;
    settings.options.reinstall = *reinstall;
    settings.options.allowOlder = *allowOlder;
    settings.options.verifyTimeout = std::chrono::milliseconds(*verifyMs);
    settings.options.index = *index;
    settings.options.program = *program;
    settings.options.lot = *lot;
    return settings;
}

std::string WorkerLine(const SessionEvent& event, bool restartWatched) {
    switch (event.kind) {
        case SessionEvent::Kind::ImageChecked:
            return Line({{"event", "image"}, {"image", ImageJson(event.image)}});
        case SessionEvent::Kind::Connected:
            return Line(
                {{"event", "connected"}, {"result", event.connectResult}, {"message", Q(event.libraryMessage)}});
        case SessionEvent::Kind::AccessDenied: {
            QJsonArray problems;
            for (const auto& problem : event.denied)
                problems.append(QJsonObject{{"node", Q(problem.node)}, {"error", problem.error}});
            return Line({{"event", "denied"}, {"problems", problems}});
        }
        case SessionEvent::Kind::UpgradeStarted:
            return Line({{"event", "started"}});
        case SessionEvent::Kind::Progress:
            return Line({{"event", "progress"}, {"percent", event.percent}});
        case SessionEvent::Kind::Finished:
            return Line(
                {{"event", "finished"}, {"outcome", OutcomeJson(event.outcome)}, {"restart_watched", restartWatched}});
        case SessionEvent::Kind::Verdict:
            return Line(
                {{"event", "verdict"}, {"version", event.headset.version}, {"verdict", OutcomeJson(event.outcome)}});
        case SessionEvent::Kind::HistoryFailed:
            return Line({{"event", "history_failed"}, {"problem", Q(event.problem)}});
        default:
            return {};
    }
}

std::string HelloLine() { return Line({{"event", "hello"}, {"protocol", kWorkerProtocol}}); }

std::string AliveLine(const char* phase, bool restartWatched) {
    return Line({{"event", "alive"}, {"phase", phase}, {"restart_watched", restartWatched}});
}

std::string BegunLine(const HistoryRecord& begun) { return Line({{"event", "begun"}, {"record", HistoryJson(begun)}}); }

std::string RefusedLine(const std::string& problem) { return Line({{"event", "refused"}, {"problem", Q(problem)}}); }

std::optional<WorkerReport> ParseWorkerLine(std::string_view line) {
    const auto read = ObjectOf(line);
    if (!read) return std::nullopt;
    const QJsonObject& object = *read;
    const std::string kind = S(object["event"]);
    WorkerReport report;
    SessionEvent& event = report.event;
    if (kind == "hello") {
        const auto protocol = IntIn(object["protocol"], 0, INT32_MAX);
        if (!protocol) return std::nullopt;
        report.kind = WorkerReport::Kind::Hello;
        report.protocol = *protocol;
    } else if (kind == "alive") {
        report.kind = WorkerReport::Kind::Alive;
        report.restartWatched = object["restart_watched"].toBool();
    } else if (kind == "image") {
        const auto image = ImageFromJson(object["image"].toObject());
        if (!image) return std::nullopt;
        event.kind = SessionEvent::Kind::ImageChecked;
        event.image = *image;
    } else if (kind == "connected") {
        const auto result = IntIn(object["result"], INT32_MIN, INT32_MAX);
        if (!result) return std::nullopt;
        event.kind = SessionEvent::Kind::Connected;
        event.connectResult = *result;
        event.libraryMessage = S(object["message"]);
    } else if (kind == "denied") {
        event.kind = SessionEvent::Kind::AccessDenied;
        for (const QJsonValue& value : object["problems"].toArray()) {
            const auto error = IntIn(value.toObject()["error"], 0, 4095);
            if (!error) return std::nullopt;
            event.denied.push_back({S(value.toObject()["node"]), *error});
        }
    } else if (kind == "started") {
        event.kind = SessionEvent::Kind::UpgradeStarted;
    } else if (kind == "progress") {
        const auto percent = IntIn(object["percent"], 0, 100);
        if (!percent) return std::nullopt;
        event.kind = SessionEvent::Kind::Progress;
        event.percent = *percent;
    } else if (kind == "finished") {
        const auto outcome = OutcomeFromJson(object["outcome"].toObject());
        if (!outcome) return std::nullopt;
        event.kind = SessionEvent::Kind::Finished;
        event.outcome = *outcome;
        report.restartWatched = object["restart_watched"].toBool();
    } else if (kind == "verdict") {
        const auto version = IntIn(object["version"], 0, 0xFFFF);
        const auto outcome = OutcomeFromJson(object["verdict"].toObject());
        if (!version || !outcome) return std::nullopt;
        event.kind = SessionEvent::Kind::Verdict;
        event.headset.version = static_cast<std::uint16_t>(*version);
        event.outcome = *outcome;
    } else if (kind == "history_failed") {
        event.kind = SessionEvent::Kind::HistoryFailed;
        event.problem = S(object["problem"]);
    } else if (kind == "refused") {
        report.kind = WorkerReport::Kind::Refused;
        report.problem = S(object["problem"]);
    } else if (kind == "begun") {
        report.kind = WorkerReport::Kind::Begun;
        report.begun = HistoryRecordFromJson(object["record"].toObject());
        if (!report.begun) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return report;
}

std::string NoticeLine(WorkerNotice notice) {
    switch (notice) {
        case WorkerNotice::Arrived:
            return "arrived\n";
        case WorkerNotice::Removed:
            return "removed\n";
        case WorkerNotice::Stop:
            break;
    }
    return "stop\n";
}

std::optional<WorkerNotice> ParseNoticeLine(std::string_view line) {
    for (const WorkerNotice notice : {WorkerNotice::Arrived, WorkerNotice::Removed, WorkerNotice::Stop})
        if (NoticeLine(notice) == std::string(line) + "\n") return notice;
    return std::nullopt;
}

std::vector<std::string> LineSplitter::Add(std::string_view bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (!overlong_) lines.push_back(std::move(line_));
            line_.clear();
            overlong_ = false;
            continue;
        }
        if (overlong_) continue;
        if (line_.size() >= kWorkerLineLimit) {
            overlong_ = true;
            line_.clear();
            continue;
        }
        line_ += c;
    }
    return lines;
}
