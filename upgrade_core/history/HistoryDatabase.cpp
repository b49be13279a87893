#include "HistoryDatabase.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "FileDescriptor.h"
#include "HistoryImport.h"
#include "HistoryRows.h"
#include "StateFolder.h"
#include "UpgradeRuns.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWhat = "the history";
constexpr const char* kNoFolder = "no upgrade history file: neither XDG_STATE_HOME nor HOME is set";

// An open database: SQLite's connection, and the folder and the file as
// checked, to see before each use that the name still names that file.
struct Opened {
    fs::path file;
    FileDescriptor folder;
    FileDescriptor fd;
    sqlite3* db = nullptr;
    pid_t pid = ::getpid();
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    // A forked child's copy is never closed: closing it would act on the
    // parent's database.
    ~Opened() {
        if (db && pid == ::getpid()) sqlite3_close_v2(db);
    }
};

struct Use {
    bool missing = false;
    std::string problem;
};

std::string Problem(const char* doing, const fs::path& file) {
    return std::string("cannot ") + doing + " the upgrade history " + PathText(file) + ": " + std::strerror(errno);
}

// One line for SQLite's result: what happened, and what to do.
std::string SqliteProblem(sqlite3* db, const fs::path& file, int result, bool write) {
    const std::string path = PathText(file);
    const std::string done = write ? "written" : "read";
    switch (result & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return path + " stays locked by another program beyond " + std::to_string(kHistoryBusyTimeoutMs / 1000) +
                   " s: the upgrade history is not " + done + "; see which program holds it (fuser " + path + ")";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return path + " is damaged (" + sqlite3_errstr(result) + "): the upgrade history is not " + done +
                   "; move it aside (mv " + path + " " + path + ".damaged) and a new one is begun";
        case SQLITE_FULL:
            return "cannot write the upgrade history " + path + ": the disk is full; make room";
        default:
            return std::string("cannot ") + (write ? "write" : "read") + " the upgrade history " + path + ": " +
                   (db ? sqlite3_errmsg(db) : sqlite3_errstr(result));
    }
}

// Whether the name file in folder is the file of this status.
bool NamedBy(int folder, const fs::path& file, int fd) {
    struct stat named {
    }, opened{};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, file.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// WAL needs memory shared through the file system, which a network file
// system does not give.
bool OnNetworkFileSystem(int folder) {
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case 0x6969UL:      // NFS
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x517BUL:      // SMB
        case 0x5346414FUL:  // AFS
            return true;
        default:
            return false;
    }
}

int Integer(sqlite3* db, const char* sql, int& value) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            value = sqlite3_column_int(statement, 0);
            result = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return result;
}

// WAL, so that programs record at once; a rollback journal where WAL cannot
// be used, said once.
int ChooseJournal(Opened& opened) {
    const bool network = OnNetworkFileSystem(opened.folder.Get());
    std::string mode;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(opened.db, network ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL",
                                    -1, &statement, nullptr);
    if (result == SQLITE_OK && (result = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        mode = text ? text : "";
        result = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_OK) return result;
    static std::atomic<bool> told{false};
    if (mode != "wal" && !told.exchange(true))
        std::fprintf(stderr,
                     "%s: %s cannot be kept in WAL mode%s: the history uses a rollback journal instead, and "
                     "programs recording at once wait for each other\n",
                     program_invocation_short_name, PathText(opened.file).c_str(),
                     network ? " on a network file system" : "");
    return SQLITE_OK;
}

// The table, made once with the import of the history of before, in one
// transaction that another program making it at once waits for.
int MakeTables(Opened& opened, std::string& problem) {
    int layout = 0;
    int result = Integer(opened.db, "PRAGMA user_version", layout);
    if (result != SQLITE_OK || layout == kHistorySchema) return result;
    if (layout == 0) {
        result = ExecuteHistorySql(opened.db, "BEGIN IMMEDIATE");
        if (result == SQLITE_OK) result = Integer(opened.db, "PRAGMA user_version", layout);
        if (result != SQLITE_OK || layout != 0) {
            ExecuteHistorySql(opened.db, "ROLLBACK");
            return result;
        }
        OldHistoryImport import;
        result = CreateHistoryTables(opened.db);
        if (result == SQLITE_OK && OldHistoryThere(opened.folder.Get())) {
            import = ImportOldHistory(opened.folder.Get(), opened.file.parent_path(), opened.db);
            result = import.result;
        }
        if (result == SQLITE_OK) result = ExecuteHistorySql(opened.db, "COMMIT");
        if (result != SQLITE_OK) {
            ExecuteHistorySql(opened.db, "ROLLBACK");
            return result;
        }
        FinishOldHistoryImport(opened.folder.Get(), opened.file, import);
        return SQLITE_OK;
    }
    problem = PathText(opened.file) + " was made by a newer version of Qelvaro (layout " + std::to_string(layout) +
              "): this one does not keep its history there; upgrade Qelvaro, or move the file aside";
    return SQLITE_ERROR;
}

// The set-up's lock (flock, apart from SQLite's own fcntl locks), tried
// until the busy time-out: a program that holds it for ever is not waited
// for for ever.
bool LockSetUp(int fd) {
    for (int waited = 0; waited < kHistoryBusyTimeoutMs; waited += 5) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(5000);
    }
    return false;
}

// Opens the database by the state folder's rules; with make, making it
// (and importing the history of before); without, also when there is a
// history of before to import.
std::unique_ptr<Opened> Open(const fs::path& file, bool make, Use& use) {
    auto opened = std::make_unique<Opened>();
    opened->file = file;
    std::string refusal;
    opened->folder = FileDescriptor(OpenStateFolder(file.parent_path(), kWhat, make, refusal));
    if (!opened->folder.Valid()) {
        use.missing = refusal.empty() && errno == ENOENT && !make;
        if (!use.missing) use.problem = refusal.empty() ? Problem("make the folder of", file) : refusal;
        return nullptr;
    }
    const int folder = opened->folder.Get();
    // Each of SQLite's files is looked at before SQLite opens it by its
    // name: never one that is a link, a FIFO or another user's.
    for (const char* side : {"-wal", "-shm"}) {
        const fs::path path = file.string() + side;
        const FileDescriptor fd(OpenStateFile(folder, path, make ? O_RDWR : O_RDONLY, kWhat, refusal));
        if (!fd.Valid() && (!refusal.empty() || errno != ENOENT)) {
            use.problem = refusal.empty() ? Problem("open", path) : refusal;
            return nullptr;
        }
    }
    // Looked at through this descriptor only; SQLite opens its own.
    opened->fd = FileDescriptor(OpenStateFile(folder, file, make ? O_RDWR : O_RDONLY, kWhat, refusal));
    if (!opened->fd.Valid() && refusal.empty() && errno == ENOENT) {
        if (!make && !OldHistoryThere(folder)) {
            use.missing = true;
            return nullptr;
        }
        opened->fd = FileDescriptor(OpenStateFile(folder, file, O_RDWR | O_CREAT | O_EXCL, kWhat, refusal));
        if (!opened->fd.Valid() && refusal.empty() && errno == EEXIST)  // another program made it meanwhile
            opened->fd = FileDescriptor(OpenStateFile(folder, file, make ? O_RDWR : O_RDONLY, kWhat, refusal));
    }
    if (!opened->fd.Valid()) {
        use.problem = refusal.empty() ? Problem("open", file) : refusal;
        return nullptr;
    }
    struct stat status {};
    if (::fstat(opened->fd.Get(), &status) != 0) {
        use.problem = Problem("look at", file);
        return nullptr;
    }
    // The user's alone whatever the umask; SQLite gives its -wal and -shm
    // the same mode.
    if ((status.st_mode & 07777) != 0600) ::fchmod(opened->fd.Get(), 0600);
    char header[16] = {};
    if (status.st_size > 0 && (::pread(opened->fd.Get(), header, sizeof header, 0) != sizeof header ||
                               std::memcmp(header, "SQLite format 3", sizeof header) != 0)) {
        const std::string path = PathText(file);
        use.problem = path + " is not an SQLite database: the upgrade history is kept only in one; move it aside (mv " +
                      path + " " + path + ".old) and a new one is begun";
        return nullptr;
    }
    int result = sqlite3_open_v2(file.c_str(), &opened->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result == SQLITE_OK && !NamedBy(folder, file, opened->fd.Get())) {
        use.problem = PathText(file) + " was replaced while it was opened: the upgrade history is not used; try again";
        return nullptr;
    }
    if (result == SQLITE_OK) result = sqlite3_busy_timeout(opened->db, kHistoryBusyTimeoutMs);
    // Programs opening it at once set it up one after another: SQLite does
    // not wait for a journal mode being changed under it.
    if (result == SQLITE_OK && !LockSetUp(opened->fd.Get())) result = SQLITE_BUSY;
    if (result == SQLITE_OK) result = ChooseJournal(*opened);
    if (result == SQLITE_OK) result = MakeTables(*opened, use.problem);
    ::flock(opened->fd.Get(), LOCK_UN);
    if (result != SQLITE_OK) {
        if (use.problem.empty()) use.problem = SqliteProblem(opened->db, file, result, make);
        return nullptr;
    }
    return opened;
}

// The process's open database: opened once, and again when its name has
// come to name another file (or none), or another database is asked for.
std::mutex openedMutex;
std::unique_ptr<Opened> openedNow;

// Runs query (SQLite's result) on the database of file, opened as Open()
// does; the database is closed after a fault, and opened anew next time.
// make: the database is made when missing; write: what a fault says.
Use WithDatabase(const fs::path& file, bool make, bool write, const std::function<int(sqlite3*)>& query) {
    Use use;
    if (file.empty()) {
        use.problem = kNoFolder;
        return use;
    }
    try {
        const std::lock_guard lock(openedMutex);
        if (openedNow && openedNow->pid != ::getpid()) (void)openedNow.release();  // the parent's
        if (openedNow && (openedNow->file != file || !NamedBy(openedNow->folder.Get(), file, openedNow->fd.Get())))
            openedNow.reset();
        if (!openedNow) openedNow = Open(file, make, use);
        if (!openedNow) return use;
        const int result = query(openedNow->db);
        if (result != SQLITE_OK) {
            use.problem = SqliteProblem(openedNow->db, file, result, write);
            openedNow.reset();
        }
    } catch (const std::exception& error) {
        use.problem = std::string("cannot ") + (write ? "write" : "read") + " the upgrade history " + PathText(file) +
                      ": " + error.what();
    }
    return use;
}

// A begun row is told as interrupted or under way.
void TellRun(HistoryRecord& record, const std::string& host) {
    if (record.outcome == kBegunOutcome) record.outcome = BegunRunState(record, host);
}

}  // namespace

fs::path HistoryFilePath() {
    const fs::path folder = StateFolder();
    return folder.empty() ? folder : folder / "history.db";
}

std::optional<std::string> RecordHistory(const HistoryRecord& record) {
    return RecordHistory(HistoryFilePath(), record);
}

std::optional<std::string> RecordHistory(const fs::path& file, const HistoryRecord& record) {
    Use use = WithDatabase(file, true, true, [&](sqlite3* db) {
        // A verdict is synced to the disk before it is told; a run's begun
        // row and its progress reach the disk with it, or with the WAL's
        // next checkpoint: a killed program loses none of them, the power
        // at most the last progress, never the database.
        const int result = ExecuteHistorySql(
            db, record.outcome == kBegunOutcome ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
        return result == SQLITE_OK ? WriteHistoryRow(db, record) : result;
    });
    if (use.problem.empty()) return std::nullopt;
    return use.problem;
}

HistoryReading ReadHistory(const fs::path& file, const HistoryFilter& filter) {
    HistoryReading reading;
    const std::string host = HostName();
    const bool fromBegun = filter.outcome == kInterruptedOutcome || filter.outcome == kUnderWayOutcome;
    Use use = WithDatabase(file, false, false, [&](sqlite3* db) {
        reading.records.clear();
        return SelectHistoryRows(db, filter, [&](HistoryRecord&& record) {
            TellRun(record, host);
            // A row is shown by the outcome it is told as: never as begun.
            if (filter.outcome.empty() || record.outcome == filter.outcome)
                reading.records.push_back(std::move(record));
        });
    });
    if (fromBegun && filter.limit > 0 && reading.records.size() > filter.limit)
        reading.records.erase(reading.records.begin(),
                              reading.records.end() - static_cast<std::ptrdiff_t>(filter.limit));
    reading.missing = use.missing;
    reading.error = use.problem;
    if (!reading.error.empty()) reading.records.clear();
    return reading;
}

std::optional<HistoryRecord> LastHistoryRecord(const fs::path& file, const std::string& serial,
                                               const std::string& port) {
    if (serial.empty() && port.empty()) return std::nullopt;
    std::optional<HistoryRecord> last;
    const Use use =
        WithDatabase(file, false, false, [&](sqlite3* db) { return SelectLastHistoryRow(db, serial, port, last); });
    if (!use.problem.empty() || !last) return std::nullopt;
    TellRun(*last, HostName());
    return last;
}

HistoryStats ReadHistoryStats(const fs::path& file) {
    HistoryStats stats;
    const std::string host = HostName();
    const Use use = WithDatabase(file, false, false, [&](sqlite3* db) {
        HistoryCounts counts;
        std::map<std::string, std::uint64_t> told;
        const int result = CountHistoryRows(db, counts, [&](const HistoryRecord& begun) {
            HistoryRecord record = begun;
            TellRun(record, host);
            ++told[record.outcome];
        });
        counts.outcomes.erase(kBegunOutcome);
        for (const auto& [outcome, count] : told) counts.outcomes[outcome] += count;
        stats.rows = counts.rows;
        stats.outcomes = counts.outcomes;
        stats.oldest = counts.oldest;
        struct stat status {};
        stats.bytes = 0;
        for (const char* side : {"", "-wal"})
            if (::fstatat(openedNow->folder.Get(), (file.filename().string() + side).c_str(), &status,
                          AT_SYMLINK_NOFOLLOW) == 0)
                stats.bytes += static_cast<std::uint64_t>(status.st_size);
        return result;
    });
    stats.missing = use.missing;
    stats.error = use.problem;
    return stats;
}

HistoryPruning PruneHistory(const fs::path& file, const QDateTime& before) {
    HistoryPruning pruning;
    const Use use = WithDatabase(file, false, true, [&](sqlite3* db) {
        return DeleteHistoryRowsBefore(db, HistoryTimeText(before), pruning.removed);
    });
    pruning.missing = use.missing;
    pruning.error = use.problem;
    return pruning;
}
