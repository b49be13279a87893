// qelvaro-cli history: the upgrades recorded in the user's history file,
// oldest first, as a table or as JSON Lines, one record a line.
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "StateFolder.h"
#include "UpgradeHistory.h"

namespace {

std::vector<std::string> Columns(const HistoryRecord& record) {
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

}  // namespace

int RunHistoryCommand(const CliOptions& options, CliOutput& out) {
    const std::filesystem::path file = HistoryFilePath();
    const HistoryReading reading = ReadHistory(file, {options.serial, options.since});
    for (const std::string& warning : reading.warnings) out.Notice(warning);
    if (!reading.error.empty()) {
        out.Error(kStatusCannotRun, reading.error);
        return kStatusCannotRun;
    }
    if (reading.missing) {
        out.Notice("no upgrade has been recorded yet; the history will be kept in " + PathText(file));
        return kStatusOk;
    }
    // Each record from its parsed form: JSON as Qt writes it, whatever the
    // stored line held.
    for (const HistoryEntry& entry : reading.entries) {
        out.Object(HistoryJson(entry.record));
        out.Row(Columns(entry.record));
    }
    return kStatusOk;
}
