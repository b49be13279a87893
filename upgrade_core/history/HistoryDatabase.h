// The upgrade history's database: $XDG_STATE_HOME/qelvaro/history.db (by
// default ~/.local/state/qelvaro/history.db), SQLite in WAL mode, so that
// the station's workers, a window and a command record at once. One row a
// run, keyed by its run id: begun once data goes to the headset, its
// progress updated in place, its verdict written into the same row; a row
// with its verdict is never changed again. The columns are kHistoryFields'
// names, with indexes on serial and time. Nothing is dropped by size:
// PruneHistory removes what an administrator chooses.
//
// The database is opened by the state folder's rules (StateFolder.h):
// history.db, history.db-wal and history.db-shm are each opened first
// without following a link and without waiting (a link, a FIFO or another
// user's file in their place is refused), and SQLite then opens the same
// files by path, never through a link, 0600. A history.jsonl (and
// history.jsonl.1) of before is imported once, as the database is made
// (HistoryImport.h). A database that cannot be used is the history's
// failure: told, and the upgrade goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "UpgradeHistory.h"

// $XDG_STATE_HOME/qelvaro/history.db, in StateFolder() (root's own when the
// environment names a user's); empty when neither XDG_STATE_HOME nor HOME
// names a folder.
std::filesystem::path HistoryFilePath();

// A busy database is waited for this long before the record is given up.
inline constexpr int kHistoryBusyTimeoutMs = 5000;

// Writes the record into its run's row (by default in HistoryFilePath()):
// a new row for a new run id (or none), else the row's fields replaced
// while it is begun (its time stays the run's start). Makes the folder
// (0700, with missing parents) and the database (0600) when missing.
// Nullopt on success, else why not in one line (what happened and what to
// do). Never throws.
std::optional<std::string> RecordHistory(const HistoryRecord& record);
std::optional<std::string> RecordHistory(const std::filesystem::path& file, const HistoryRecord& record);

// The rows that pass the filter, oldest first; missing when there is no
// database (and nothing to import) yet. Looking up a serial reads its rows
// alone, through the serial's index.
HistoryReading ReadHistory(const std::filesystem::path& file, const HistoryFilter& filter = {});

// The last row of one headset: by serial, else (no serial) by port.
std::optional<HistoryRecord> LastHistoryRecord(const std::filesystem::path& file, const std::string& serial,
                                               const std::string& port);

struct HistoryStats {
    std::uint64_t rows = 0;
    std::map<std::string, std::uint64_t> outcomes;  // runs by the outcome a reading shows
    std::string oldest;                             // the oldest row's time; empty: none
    std::uint64_t bytes = 0;                        // history.db and its -wal
    bool missing = false;
    std::string error;
};
HistoryStats ReadHistoryStats(const std::filesystem::path& file);

// Removes the rows of runs that began before the moment; how many, or why not.
struct HistoryPruning {
    std::uint64_t removed = 0;
    bool missing = false;
    std::string error;
};
HistoryPruning PruneHistory(const std::filesystem::path& file, const QDateTime& before);
