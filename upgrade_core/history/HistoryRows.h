// The history's rows on an open SQLite connection: the table, writing a
// record into its run's row, and the queries. No files here: the database's
// file and its rules are HistoryDatabase's; a fuzz target runs these on a
// database in memory.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "UpgradeHistory.h"

// The table's layout this program makes and reads (PRAGMA user_version).
inline constexpr int kHistorySchema = 1;

// Makes the table and its indexes (in the caller's transaction) and sets
// the layout's number. SQLite's result code.
int CreateHistoryTables(sqlite3* db);

// Writes the record into its run's row: a new row for a new (or no) run id;
// a begun row's fields replaced, all but its time, the run's start; a row
// with its verdict left as it is. SQLite's result code.
int WriteHistoryRow(sqlite3* db, const HistoryRecord& record);

// The rows that pass the filter (its outcome and limit applied by the
// caller when the outcome is told from a begun row), oldest first, each
// given to take. SQLite's result code.
int SelectHistoryRows(sqlite3* db, const HistoryFilter& filter, const std::function<void(HistoryRecord&&)>& take);

// The last row of one headset: of its serial, or with no serial of its
// port; nullopt when none.
int SelectLastHistoryRow(sqlite3* db, const std::string& serial, const std::string& port,
                         std::optional<HistoryRecord>& last);

// The rows, and the runs by outcome (begun rows as "begun", with each such
// row given to begun), and the oldest time.
struct HistoryCounts {
    std::uint64_t rows = 0;
    std::map<std::string, std::uint64_t> outcomes;
    std::string oldest;
};
int CountHistoryRows(sqlite3* db, HistoryCounts& counts, const std::function<void(const HistoryRecord&)>& begun);

// Removes the rows of runs begun before the moment ("2026-12-16T00:00:00Z").
int DeleteHistoryRowsBefore(sqlite3* db, const std::string& before, std::uint64_t& removed);

// Runs one statement without results. SQLite's result code.
int ExecuteHistorySql(sqlite3* db, const char* sql);
