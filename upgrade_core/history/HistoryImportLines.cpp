// The lines of the history of before into the database's rows: no files
// here, so that the fuzz target runs it on a database in memory.
#include "HistoryImport.h"
#include "HistoryRows.h"
#include "UpgradeHistory.h"

HistoryParser OldHistoryRowParser(sqlite3* db, const std::string& name, OldHistoryImport& import) {
    return HistoryParser(name, [db, &import](HistoryLine&& line) {
        if (import.result != SQLITE_OK) return;
        import.result = WriteHistoryRow(db, line.record);
        if (import.result == SQLITE_OK) ++import.records;
    });
}

void ImportOldHistoryText(sqlite3* db, const std::string& name, const std::vector<std::string_view>& pieces,
                          OldHistoryImport& import) {
    HistoryParser parser = OldHistoryRowParser(db, name, import);
    for (const std::string_view piece : pieces) parser.Add(piece);
    import.damaged += parser.Finish().warnings.size();
}
