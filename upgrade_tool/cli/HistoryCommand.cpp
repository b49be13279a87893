// qelvaro-cli history: the upgrades recorded in the user's history, oldest
// first, as a table, as JSON Lines or as CSV, one run a line; or its
// counts (--stats); or its older rows removed (--prune-before).
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "HistoryDatabase.h"
#include "StateFolder.h"

namespace {

// One table row in the order the verb's help gives. Empty texts become "-", so a script that
// splits at the tabs finds each value in its place.
std::vector<std::string> Columns(const HistoryRecord& record) {
    // A run without a version after it is shown like one with an empty text: "V_100 -> -".
    const std::string versions =
        TextColumn(record.versionBefore) + " -> " + TextColumn(record.versionAfter.value_or(std::string()));
    return {TextColumn(record.time),
            TextColumn(record.product),
            TextColumn(record.serial),
            TextColumn(record.port),
            versions,
            TextColumn(record.outcome),
            TextColumn(record.image)};
}

// The header and the rows walk the same kHistoryFields, so a field added there appears in both and
// the columns stay in line. With no records the header is still written.
void WriteCsv(CliOutput& out, const std::vector<HistoryRecord>& records) {
    std::vector<std::string> header;
    for (const HistoryField& field : kHistoryFields) header.push_back(field.name);
    out.CsvRow(header);
    for (const HistoryRecord& record : records) {
        std::vector<std::string> fields;
        for (const HistoryField& field : kHistoryFields) fields.push_back(HistoryFieldText(record, field));
        out.CsvRow(fields);
    }
}

// The counts are given both as one JSON object and as rows; nothing here asks which form is
// wanted, that is left to CliOutput.
int ShowStats(const std::filesystem::path& file, CliOutput& out) {
    const HistoryStats stats = ReadHistoryStats(file);
    if (!stats.error.empty()) {
        out.Error(kStatusCannotRun, stats.error);
        return kStatusCannotRun;
    }
    // A history that does not exist yet is no error: the notice is given, the counts still follow
    // and the status is 0.
    if (stats.missing) out.Notice("no upgrade has been recorded yet; the history will be kept in " + PathText(file));
    QJsonObject outcomes;
    // The count is passed as a double, which holds whole numbers exactly up to 2^53.
    for (const auto& [outcome, count] : stats.outcomes) outcomes.insert(QString::fromStdString(outcome), double(count));
    out.Object({{"rows", double(stats.rows)},
                {"outcomes", outcomes},
                {"oldest", QString::fromStdString(stats.oldest)},
                {"bytes", double(stats.bytes)},
                {"file", QString::fromStdString(file.string())}});
    out.Row({"rows", std::to_string(stats.rows)});
    for (const auto& [outcome, count] : stats.outcomes) out.Row({outcome, std::to_string(count)});
    out.Row({"oldest", TextColumn(stats.oldest)});
    out.Row({"size", std::to_string(stats.bytes) + " bytes (" + PathText(file) + ")"});
    return kStatusOk;
}

int Prune(const std::filesystem::path& file, const QDateTime& before, CliOutput& out) {
    const HistoryPruning pruning = PruneHistory(file, before);
    if (!pruning.error.empty()) {
        out.Error(kStatusCannotRun, pruning.error);
        return kStatusCannotRun;
    }
    // Formatted from the moment the pruning used, so that the object and the line tell the same
    // limit.
    const std::string moment = HistoryTimeText(before);
    out.Object({{"removed", double(pruning.removed)}, {"before", QString::fromStdString(moment)}});
    // One removed row reads "removed 1 record"; none reads "removed 0 records" and is a success
    // too.
    out.Line("removed " + std::to_string(pruning.removed) + (pruning.removed == 1 ? " record" : " records") +
             " of runs begun before " + moment + " from " + PathText(file));
    return kStatusOk;
}

}  // namespace

// The statistics are looked at first, then the pruning, and each returns before a filter is built:
// the options copied into the filter act on the listing alone.
int RunHistoryCommand(const CliOptions& options, CliOutput& out) {
    const std::filesystem::path file = HistoryFilePath();
    if (options.stats) return ShowStats(file, out);
    if (options.pruneBefore) return Prune(file, *options.pruneBefore, out);
    HistoryFilter filter;
    filter.serial = options.serial;
    filter.since = options.since;
    filter.until = options.until;
    filter.outcome = options.outcome;
    filter.lot = options.lot;
    filter.limit = options.limit;
    const HistoryReading reading = ReadHistory(file, filter);
    // Tested before the records are used, so a failed reading writes no partial table and no CSV
    // header.
    if (!reading.error.empty()) {
        out.Error(kStatusCannotRun, reading.error);
        return kStatusCannotRun;
    }
    if (reading.missing) out.Notice("no upgrade has been recorded yet; the history will be kept in " + PathText(file));
    // CSV has its own header and fields, so it returns before the loop that writes objects and
    // table rows.
    if (options.csv) {
        WriteCsv(out, reading.records);
        return kStatusOk;
    }
    for (const HistoryRecord& record : reading.records) {
        out.Object(HistoryJson(record));
        out.Row(Columns(record));
    }
    return kStatusOk;
}
