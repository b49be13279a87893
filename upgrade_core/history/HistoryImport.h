// The history kept before the database: history.jsonl and its older file
// history.jsonl.1, JSON Lines (UpgradeHistory.h). Both are imported once,
// as the database is made, in the transaction that makes it: their lines
// in the order they were written (the older file first), each run's begun
// records and final one folded into its row as they were written, damaged
// lines skipped and counted, an odd file in their place (a link, a FIFO,
// another user's file) named and left alone. Once the import is committed,
// each file read is renamed "<name>.imported", never deleted, and the
// import is told once on standard error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "UpgradeHistory.h"

inline constexpr const char* kOldHistoryName = "history.jsonl";
inline constexpr const char* kOldHistoryOlderName = "history.jsonl.1";

struct OldHistoryImport {
    std::uint64_t records = 0;         // the lines imported
    std::uint64_t damaged = 0;         // the lines skipped
    std::vector<std::string> files;    // the names of the files read whole, older first
    std::vector<std::string> notices;  // an odd file or one that could not be read
    int result = SQLITE_OK;            // a row that could not be written ends the import
};

// Whether either name is taken, by anything, in the qelvaro folder.
bool OldHistoryThere(int folder);

// Imports the files of the qelvaro folder (a descriptor, and its path for
// the notices) into db, in the caller's transaction.
OldHistoryImport ImportOldHistory(int folder, const std::filesystem::path& folderPath, sqlite3* db);

// A parser (UpgradeHistory.h) whose lines go straight into db's rows,
// counted in import; the first row that cannot be written ends it.
HistoryParser OldHistoryRowParser(sqlite3* db, const std::string& name, OldHistoryImport& import);

// The same for one file's text given in pieces (name as the warnings say it).
void ImportOldHistoryText(sqlite3* db, const std::string& name, const std::vector<std::string_view>& pieces,
                          OldHistoryImport& import);

// Once committed: renames each file read, and tells the import on standard
// error ("qelvaro-cli: imported 1 342 records from history.jsonl into
// history.db"), with the notices.
void FinishOldHistoryImport(int folder, const std::filesystem::path& database, const OldHistoryImport& import);
