// The import of the history of before (history.jsonl) into the database:
// the input is the file's text. It is imported once read whole and once in
// two pieces split where its first byte says, each into a database in
// memory; both must give the same rows and count the same damaged lines,
// no run may have two rows, and no more rows than records read.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "HistoryImport.h"
#include "HistoryRows.h"

namespace {

struct Imported {
    std::vector<HistoryRecord> rows;
    OldHistoryImport import;
};

Imported Import(const std::vector<std::string_view>& pieces) {
    Imported imported;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK || CreateHistoryTables(db) != SQLITE_OK) std::abort();
    ImportOldHistoryText(db, "history.jsonl", pieces, imported.import);
    if (imported.import.result != SQLITE_OK) std::abort();
    if (SelectHistoryRows(db, {}, [&](HistoryRecord&& record) { imported.rows.push_back(std::move(record)); }) !=
        SQLITE_OK)
        std::abort();
    sqlite3_close(db);
    return imported;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size ? data[0] * size / 256 : 0;
    const Imported whole = Import({text});
    const Imported pieces = Import({text.substr(0, split), text.substr(split)});
    if (whole.rows != pieces.rows || whole.import.records != pieces.import.records ||
        whole.import.damaged != pieces.import.damaged)
        std::abort();
    if (whole.rows.size() > whole.import.records) std::abort();
    std::set<std::string> runs;
    for (const HistoryRecord& row : whole.rows)
        if (!row.run.empty() && !runs.insert(row.run).second) std::abort();
    return 0;
}
