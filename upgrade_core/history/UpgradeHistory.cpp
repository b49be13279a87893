// The upgrade history's records: their fields, as JSON, and the reading of
// the JSON Lines file they were kept in before.
#include "UpgradeHistory.h"

#include <QJsonDocument>
#include <cmath>

using R = HistoryRecord;

// Writing a record as text, writing it as JSON and reading it back all walk this table, so a field
// added here is handled by all three. The names are the keys of lines already stored: rename one
// without the true flag and those lines no longer read. That flag also lets a text's key be absent
// on reading.
const std::vector<HistoryField> kHistoryFields = {
    {"time", &R::time},
    {"host", &R::host},
    {"user", &R::user},
    {"program", &R::program},
    {"product", &R::product},
    {"serial", &R::serial},
    {"id", &R::id},
    {"port", &R::port},
    {"version_before", &R::versionBefore},
    {"version_after", &R::versionAfter},
    {"image", &R::image},
    {"image_size", &R::imageSize},
    {"image_sha256", &R::imageSha256},
    {"signature", &R::signature},
    {"signature_key", &R::signatureKey, true},
    {"outcome", &R::outcome},
    {"library_message", &R::libraryMessage},
    {"duration_ms", &R::durationMs},
    {"run", &R::run, true},
    {"progress", &R::progress},
    {"process", &R::process, true},
    {"lot", &R::lot, true},
};

namespace {

// JSON numbers are doubles: whole numbers up to 2^53 are exact.
constexpr double kLargestWholeNumber = 9007199254740992.0;

// Both bounds are inclusive. The range test is negated so that a NaN fails it too, and 40.5 fails
// the floor test. An absent key is no double and gives nullopt. Callers cast the result to an
// integer, which the range keeps defined.
std::optional<double> WholeNumber(const QJsonValue& value, double lowest, double highest = kLargestWholeNumber) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= lowest && number <= highest) || std::floor(number) != number) return std::nullopt;
    return number;
}

// Joins the lambdas into one overloaded callable, from which std::visit picks by the member
// pointer's type. A type added to HistoryMember without a lambda for it stops the build.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

}  // namespace

// An unset optional and an empty text both come out empty, while a progress of 0 gives "0".
std::string HistoryFieldText(const HistoryRecord& record, const HistoryField& field) {
    return std::visit(
        Visit{[&](std::string R::*m) { return record.*m; },
              [&](std::optional<std::string> R::*m) { return (record.*m).value_or(std::string()); },
              [&](std::uint64_t R::*m) { return std::to_string(record.*m); },
              [&](std::int64_t R::*m) { return std::to_string(record.*m); },
              [&](std::optional<int> R::*m) { return record.*m ? std::to_string(*(record.*m)) : std::string(); }},
        field.member);
}

QJsonObject HistoryJson(const HistoryRecord& record) {
    QJsonObject object;
    for (const HistoryField& field : kHistoryFields) {
        const QLatin1String key(field.name);
        std::visit(Visit{[&](std::string R::*m) {
                             // An unflagged text is written even when empty, because reading
                             // requires its key: an empty serial is stored as "", an empty run is
                             // left out.
                             if (!field.omittedWhenEmpty || !(record.*m).empty())
                                 object.insert(key, QString::fromStdString(record.*m));
                         },
                         [&](std::optional<std::string> R::*m) {
                             if (record.*m) object.insert(key, QString::fromStdString(*(record.*m)));
                         },
                         [&](std::uint64_t R::*m) { object.insert(key, static_cast<double>(record.*m)); },
                         [&](std::int64_t R::*m) { object.insert(key, static_cast<double>(record.*m)); },
                         [&](std::optional<int> R::*m) {
                             if (record.*m) object.insert(key, *(record.*m));
                         }},
                   field.member);
    }
    return object;
}

// One field that does not fit rejects the whole record, so no caller sees a half-filled one.
std::optional<HistoryRecord> HistoryRecordFromJson(const QJsonObject& object) {
    HistoryRecord record;
    for (const HistoryField& field : kHistoryFields) {
        const QJsonValue value = object.value(QLatin1String(field.name));
        const bool absent = value.isUndefined() || value.isNull();
        const bool fits = std::visit(Visit{[&](std::string R::*m) {
                                               if (value.isString()) record.*m = value.toString().toStdString();
                                               // A flagged text may be absent or null, but not of
                                               // another type: a number under "run" still rejects
                                               // the record.
                                               return value.isString() || (field.omittedWhenEmpty && absent);
                                           },
                                           [&](std::optional<std::string> R::*m) {
                                               if (value.isString()) record.*m = value.toString().toStdString();
                                               return value.isString() || absent;
                                           },
                                           [&](std::uint64_t R::*m) {
                                               const auto number = WholeNumber(value, 0);
                                               if (number) record.*m = static_cast<std::uint64_t>(*number);
                                               return number.has_value();
                                           },
                                           [&](std::int64_t R::*m) {
                                               const auto number = WholeNumber(value, -kLargestWholeNumber);
                                               if (number) record.*m = static_cast<std::int64_t>(*number);
                                               return number.has_value();
                                           },
                                           [&](std::optional<int> R::*m) {
                                               // Absent leaves progress unset; 101 or 40.5 is
                                               // neither absent nor a percent, and rejects the
                                               // record.
                                               const auto percent = WholeNumber(value, 0, 100);
                                               if (percent) record.*m = static_cast<int>(*percent);
                                               return percent.has_value() || absent;
                                           }},
                                     field.member);
        if (!fits) return std::nullopt;
    }
    // The time is only checked here and stays in the record as it was written.
    if (!QDateTime::fromString(QString::fromStdString(record.time), Qt::ISODate).isValid()) return std::nullopt;
    return record;
}

HistoryParser::HistoryParser(std::string name, Sink sink) : name_(std::move(name)), sink_(std::move(sink)) {}

// Pieces may break anywhere, even inside a character: line_ carries the unfinished line over to
// the next call.
void HistoryParser::Add(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        // With 65000 bytes held, a piece of 536 still fits the limit of 65536; one of 537 makes
        // the line overlong. The '\n' is not counted.
        if (!overlong_ && line_.size() + piece.size() <= kHistoryLineLimit)
            line_.append(piece);
        else {
            // Stays set until the line's end, so the rest of it is dropped and memory stays
            // bounded.
            overlong_ = true;
            line_.clear();
        }
        // Must come before the prefix is removed: npos + 1 is 0, which would leave the text as it
        // is and loop forever.
        if (end == std::string_view::npos) return;
        EndLine();
        text.remove_prefix(end + 1);
    }
}

HistoryLines HistoryParser::Finish() {
    // An overlong line has had its text cleared, so only the flag tells that one is still open.
    if (overlong_ || !line_.empty()) EndLine();
    return std::move(reading_);
}

void HistoryParser::EndLine() {
    // Counted before the blank test, so that the numbers in warnings match the file's lines.
    const long number = lineNumber_++;
    const bool overlong = overlong_;
    std::string line;
    line.swap(line_);
    overlong_ = false;
    // An overlong line is empty here as well, and without the flag would pass as blank and lose
    // its warning.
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
    // The line is kept beside the record as it was read, including any keys the table does not
    // know.
    HistoryLine read{std::move(*record), std::move(line)};
    if (sink_)
        sink_(std::move(read));
    else
        reading_.lines.push_back(std::move(read));
}

std::optional<QDateTime> ParseHistoryDate(const std::string& text, bool dayEnd) {
    const QString date = QString::fromStdString(text);
    if (date.size() == 10) {
        const QDate day = QDate::fromString(date, Qt::ISODate);
        // With dayEnd, "2026-12-16" gives the start of the 17th, local time; as until is
        // exclusive, the whole 16th is kept.
        if (day.isValid()) return (dayEnd ? day.addDays(1) : day).startOfDay();
        return std::nullopt;
    }
    const QDateTime moment = QDateTime::fromString(date, Qt::ISODate);
    // 16 characters is a time to the minute, "2026-12-16T10:00". The length is tested first so
    // that date[10] exists.
    if (date.size() < 16 || date[10] != QLatin1Char('T') || !moment.isValid()) return std::nullopt;
    return moment;
}

// Converting to UTC gives every moment the same form, so that texts sort as their times do: 11:00
// at +01:00 becomes "2026-12-16T10:00:00Z".
std::string HistoryTimeText(const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODate).toStdString(); }
