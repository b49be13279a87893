// The upgrade history's records as JSON, and the reading of its lines.
#include <QJsonDocument>
#include <cmath>

#include "UpgradeHistory.h"

namespace {

// The text keys every record has, with where each is kept.
struct TextKey {
    const char* key;
    std::string HistoryRecord::*member;
};
constexpr TextKey kTextKeys[] = {
    {"time", &HistoryRecord::time},
    {"host", &HistoryRecord::host},
    {"user", &HistoryRecord::user},
    {"program", &HistoryRecord::program},
    {"product", &HistoryRecord::product},
    {"serial", &HistoryRecord::serial},
    {"id", &HistoryRecord::id},
    {"port", &HistoryRecord::port},
    {"version_before", &HistoryRecord::versionBefore},
    {"image", &HistoryRecord::image},
    {"image_sha256", &HistoryRecord::imageSha256},
    {"signature", &HistoryRecord::signature},
    {"outcome", &HistoryRecord::outcome},
    {"library_message", &HistoryRecord::libraryMessage},
};

// JSON numbers are doubles: whole numbers up to 2^53 are exact.
constexpr double kLargestWholeNumber = 9007199254740992.0;

std::optional<double> WholeNumber(const QJsonValue& value, double lowest) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= lowest && number <= kLargestWholeNumber) || std::floor(number) != number) return std::nullopt;
    return number;
}

}  // namespace

QJsonObject HistoryJson(const HistoryRecord& record) {
    QJsonObject object;
    for (const TextKey& text : kTextKeys)
        object.insert(QLatin1String(text.key), QString::fromStdString(record.*text.member));
    if (record.versionAfter)
        object.insert(QLatin1String("version_after"), QString::fromStdString(*record.versionAfter));
    if (!record.signatureKey.empty())
        object.insert(QLatin1String("signature_key"), QString::fromStdString(record.signatureKey));
    if (!record.run.empty()) object.insert(QLatin1String("run"), QString::fromStdString(record.run));
    if (record.progress) object.insert(QLatin1String("progress"), *record.progress);
    if (!record.process.empty()) object.insert(QLatin1String("process"), QString::fromStdString(record.process));
    object.insert(QLatin1String("image_size"), static_cast<double>(record.imageSize));
    object.insert(QLatin1String("duration_ms"), static_cast<double>(record.durationMs));
    return object;
}

std::optional<HistoryRecord> HistoryRecordFromJson(const QJsonObject& object) {
    HistoryRecord record;
    for (const TextKey& text : kTextKeys) {
        const QJsonValue value = object.value(QLatin1String(text.key));
        if (!value.isString()) return std::nullopt;
        record.*text.member = value.toString().toStdString();
    }
    if (!QDateTime::fromString(QString::fromStdString(record.time), Qt::ISODate).isValid()) return std::nullopt;
    const QJsonValue after = object.value(QLatin1String("version_after"));
    if (after.isString())
        record.versionAfter = after.toString().toStdString();
    else if (!after.isUndefined() && !after.isNull())
        return std::nullopt;
    for (const auto& [key, member] :
         {std::pair{"signature_key", &HistoryRecord::signatureKey}, std::pair{"run", &HistoryRecord::run},
          std::pair{"process", &HistoryRecord::process}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString())
            record.*member = value.toString().toStdString();
        else if (!value.isUndefined() && !value.isNull())
            return std::nullopt;
    }
    const QJsonValue progress = object.value(QLatin1String("progress"));
    if (!progress.isUndefined() && !progress.isNull()) {
        const auto percent = WholeNumber(progress, 0);
        if (!percent || *percent > 100) return std::nullopt;
        record.progress = static_cast<int>(*percent);
    }
    const auto size = WholeNumber(object.value(QLatin1String("image_size")), 0);
    const auto duration = WholeNumber(object.value(QLatin1String("duration_ms")), -kLargestWholeNumber);
    if (!size || !duration) return std::nullopt;
    record.imageSize = static_cast<std::uint64_t>(*size);
    record.durationMs = static_cast<std::int64_t>(*duration);
    return record;
}

HistoryParser::HistoryParser(std::string name, HistoryFilter filter)
    : name_(std::move(name)), filter_(std::move(filter)) {}

void HistoryParser::Add(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        if (!overlong_ && line_.size() + piece.size() <= kHistoryLineLimit)
            line_.append(piece);
        else {
            overlong_ = true;
            line_.clear();
        }
        if (end == std::string_view::npos) return;
        EndLine();
        text.remove_prefix(end + 1);
    }
}

HistoryReading HistoryParser::Finish() {
    if (overlong_ || !line_.empty()) EndLine();
    return std::move(reading_);
}

void HistoryParser::EndLine() {
    const long number = lineNumber_++;
    const bool overlong = overlong_;
    std::string line;
    line.swap(line_);
    overlong_ = false;
    if (!overlong && line.find_first_not_of(" \t\r") == std::string::npos) return;  // blank

    std::optional<HistoryRecord> record;
    if (!overlong) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            record = HistoryRecordFromJson(document.object());
    }
    if (!record) {
        reading_.warnings.push_back(name_ + " line " + std::to_string(number) + " is damaged and skipped");
        return;
    }
    if (!filter_.serial.empty() && record->serial != filter_.serial) return;
    if (filter_.since && QDateTime::fromString(QString::fromStdString(record->time), Qt::ISODate) < *filter_.since)
        return;
    reading_.entries.push_back({std::move(*record), std::move(line)});
}

std::optional<QDateTime> ParseHistoryDate(const std::string& text) {
    const QString date = QString::fromStdString(text);
    if (date.size() == 10) {
        const QDate day = QDate::fromString(date, Qt::ISODate);
        if (day.isValid()) return day.startOfDay();
        return std::nullopt;
    }
    const QDateTime moment = QDateTime::fromString(date, Qt::ISODate);
    if (date.size() < 16 || date[10] != QLatin1Char('T') || !moment.isValid()) return std::nullopt;
    return moment;
}
