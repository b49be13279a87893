// qelvaro-cli history: the upgrades recorded in the user's history file,
// oldest first, as a table or as the stored JSON Lines.
#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "StateFolder.h"
#include "UpgradeHistory.h"

namespace {

std::string Row(const HistoryRecord& record) {
    const std::string versions =
        TextColumn(record.versionBefore) + " -> " + TextColumn(record.versionAfter.value_or(std::string()));
    return TextColumn(record.time) + "\t" + TextColumn(record.product) + "\t" + TextColumn(record.serial) + "\t" +
           TextColumn(record.port) + "\t" + versions + "\t" + TextColumn(record.outcome) + "\t" +
           TextColumn(record.image);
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
    for (const HistoryEntry& entry : reading.entries) {
        if (out.form() == CliOutput::Form::Json)
            out.Text(entry.line + "\n");
        else
            out.Line(Row(entry.record));
    }
    return kStatusOk;
}
