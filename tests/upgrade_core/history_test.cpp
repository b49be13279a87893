// The upgrade history's database on real files: a record read back whole,
// a run's row begun, updated and ended, eight processes recording at once,
// the files' modes, the filters, the counts and the pruning, the import of
// the JSON Lines history of before, and the image checksum.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "HistoryDatabase.h"
#include "UpgradeRuns.h"
#include "ended_process.h"
#include "sqlite_check.h"
#include "temp_file.h"

namespace {

using qelvaro_test::EndedProcess;

namespace fs = std::filesystem;

// The fresh run id makes two calls describe two runs, while a copy, or the same object written
// again, stays one run. Without checked, versionAfter is left unset. Inside the fixture this is
// called as ::Record, as the fixture's own Record hides it.
HistoryRecord Record(const std::string& time, const std::string& serial, bool checked = true) {
    HistoryRecord record;
    record.time = time;
    record.host = "desk-12";
    record.user = "ana";
    record.program = "command";
    record.product = "Model 7 \xc3\xa9";  // UTF-8 kept as it is
    record.serial = serial;
    record.id = "1a2b:3c4d";
    record.port = "1-3";
    record.versionBefore = "V_100";
    if (checked) record.versionAfter = "V_101";
    record.image = "Model 7.bin";
    record.imageSize = 262144;
    record.imageSha256 = std::string(64, 'a');
    record.signature = "unsigned";
    record.outcome = "successful";
    record.libraryMessage = "Upgrade FW successful, waiting for restart ...";
    record.durationMs = 41234;
    record.run = NewRunId();
    return record;
}

// Compact JSON escapes a line break inside a value, so a record takes exactly one line and lines
// can be joined into a JSON Lines file.
std::string Line(const HistoryRecord& record) {
    return QJsonDocument(HistoryJson(record)).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Read in binary, so the bytes can be compared with what was written. A file that cannot be opened
// gives an empty string.
std::string Text(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

// Append mode creates a file that is not there, which the cases that remove the database first
// rely on.
void AppendRaw(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// The order of the reading is kept, so a comparison checks the order of the rows as well as which
// ones are there.
std::vector<std::string> Serials(const HistoryReading& reading) {
    std::vector<std::string> serials;
    for (const HistoryRecord& record : reading.records) serials.push_back(record.serial);
    return serials;
}

// A default puts no limit on the reading: an empty text, an absent time and a limit of 0 keep all
// rows.
HistoryFilter Filter(std::string serial, std::optional<QDateTime> since = {}, std::optional<QDateTime> until = {},
                     std::string outcome = {}, std::string lot = {}, std::size_t limit = 0) {
    HistoryFilter filter;
    filter.serial = std::move(serial);
    filter.since = since;
    filter.until = until;
    filter.outcome = std::move(outcome);
    filter.lot = std::move(lot);
    filter.limit = limit;
    return filter;
}

// Gives each test a folder of its own under /tmp and points XDG_STATE_HOME into it, so no test
// meets another's rows or the user's real history. SetUp creates no folder below root: making
// state, deeper and qelvaro is left to the first write.
class History : public ::testing::Test {
protected:
    fs::path root;
    fs::path file;

    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be an array that can be
        // changed, not a pointer to a literal.
        char pattern[] = "/tmp/qelvaro_history_XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", (root / "state/deeper").c_str(), 1);
        // Asked for only after the variable is set, as the path follows from it:
        // root/state/deeper/qelvaro/history.db.
        file = HistoryFilePath();
    }
    void TearDown() override { fs::remove_all(root); }

    // RecordHistory returns the problem's text, or nothing when the row is written. A failed
    // ASSERT here leaves this helper only; the calling test goes on.
    void Record(const HistoryRecord& record) const { ASSERT_EQ(RecordHistory(record), std::nullopt); }
};

TEST_F(History, ARecordIsReadBackWithEveryField) {
    // The first record has the usual fields; the second has the optional lot and key but no
    // version after and no run, so set and unset fields both make the round trip.
    const HistoryRecord checked = ::Record("2026-12-16T10:00:00Z", "A1");
    HistoryRecord unchecked = ::Record("2026-12-16T10:05:00Z", "B2", false);
    unchecked.lot = "WO-4711";
    unchecked.signatureKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    // The length is given because the text holds a zero byte: without it the string would end
    // after 31 characters, before "\0nul". The quote, the line break and the escape byte must come
    // back unchanged too.
    unchecked.libraryMessage = std::string("quote \" comma , line\nbreak \x1b[2J\0nul", 35);
    unchecked.run.clear();  // a record of before runs were paired
    Record(checked);
    Record(unchecked);
    const HistoryReading reading = ReadHistory(file);
    EXPECT_FALSE(reading.missing);
    EXPECT_EQ(reading.error, "");
    ASSERT_EQ(reading.records.size(), 2u);
    EXPECT_EQ(reading.records[0], checked);
    EXPECT_EQ(reading.records[1], unchecked);
    // An SQLite file begins with these 15 characters and a zero byte; the length 16 takes in the
    // literal's own terminator.
    EXPECT_EQ(Text(file).substr(0, 16), std::string("SQLite format 3", 16));

    const QJsonObject object = HistoryJson(reading.records[0]);
    // Qt returns the keys sorted. The unset fields, lot, signatureKey, progress and process, have
    // no key at all rather than an empty value.
    EXPECT_EQ(object.keys(), (QStringList{"duration_ms", "host", "id", "image", "image_sha256", "image_size",
                                          "library_message", "outcome", "port", "product", "program", "run", "serial",
                                          "signature", "time", "user", "version_after", "version_before"}));
    // The record with the awkward text and the unset fields must also survive the way through
    // JSON, which the import of the old history depends on.
    EXPECT_EQ(HistoryRecordFromJson(HistoryJson(reading.records[1])), unchecked);
}

TEST_F(History, TheFolderIsOwnerOnlyWithItsParentsAndTheFilesReadableByTheirOwnerAlone) {
    // With no umask the modes found are the ones the library asked for; a usual umask such as 022
    // would hide a mode that is too wide. The old value is put back right after the write.
    const mode_t umask = ::umask(0);
    Record(::Record("2026-12-16T10:00:00Z", "A1"));
    ::umask(umask);
    // The -wal and -shm files are looked at as well, since recent rows can be in the -wal before
    // they reach the main file.
    const struct {
        fs::path path;
        mode_t mode;
    } cases[] = {{root / "state", 0700},
                 {file.parent_path(), 0700},
                 {file, 0600},
                 {file.string() + "-wal", 0600},
                 {file.string() + "-shm", 0600}};
    for (const auto& c : cases) {
        struct stat status {};
        ASSERT_EQ(::stat(c.path.c_str(), &status), 0) << c.path;
        // The mask 07777 takes in the set-id and sticky bits, so these must be clear too.
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.path;
    }
}

TEST_F(History, NewRecordsNameTheirTimeHostUserAndProgram) {
    const HistoryRecord record = NewHistoryRecord("window");
    EXPECT_EQ(record.program, "window");
    EXPECT_FALSE(record.host.empty());
    EXPECT_FALSE(record.user.empty());
    const QDateTime time = QDateTime::fromString(QString::fromStdString(record.time), Qt::ISODate);
    EXPECT_TRUE(time.isValid()) << record.time;
    EXPECT_EQ(record.time.back(), 'Z') << "UTC";
    // Twenty characters: whole seconds and a Z, with no fraction. Times of one fixed form also
    // sort as text.
    EXPECT_EQ(record.time.size(), std::string("2026-12-16T10:00:00Z").size()) << record.time;
}

// One row a run: begun, its progress updated in place, its verdict written
// into the same row; a run without a verdict told by its process.
TEST_F(History, ARunIsOneRowBegunUpdatedAndEnded) {
    // A process that no longer runs: a begun row that names it has to be read as interrupted.
    const std::string ended = EndedProcess();
    ASSERT_FALSE(ended.empty());
    // One write of a run. An outcome alone, such as {"successful"}, is a verdict from this host
    // with no progress and no process.
    struct Write {
        std::string outcome;
        int progress = -1;  // -1: the verdict
        bool live = false;  // begun by this process
        std::string host = HostName();
    };
    // What is told can differ from what is stored. For "killed at 21 %" the row holds the begun
    // outcome with progress 21, and the reading turns it into "interrupted 21" because its process
    // has ended. In the "elsewhere" case the process does run, but the host differs, so it is
    // interrupted all the same.
    const struct {
        const char* name;
        std::vector<Write> writes;
        std::string told;  // outcome and progress of the one row
    } cases[] = {
        {"ended", {{kBegunOutcome, 1}, {kBegunOutcome, 11}, {"successful"}}, "successful -"},
        {"killed at 21 %", {{kBegunOutcome, 1}, {kBegunOutcome, 21}}, "interrupted 21"},
        {"under way in a process that runs", {{kBegunOutcome, 1, true}}, "under-way 1"},
        {"a process of another host is not looked for", {{kBegunOutcome, 5, true, "elsewhere"}}, "interrupted 5"},
        {"refused, never begun", {{"refused"}}, "refused -"},
        {"a verdict is never changed again",
         {{kBegunOutcome, 1}, {"failed"}, {kBegunOutcome, 30}, {"successful"}},
         "failed -"},
        {"finished as interrupted by its station", {{kBegunOutcome, 40}, {kInterruptedOutcome}}, "interrupted -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made once per case, so all its writes carry the same run id and must meet in one row.
        // The case's name is the serial, which lets the filter below find that row among those of
        // the earlier cases.
        HistoryRecord record = ::Record("2026-12-16T10:00:00Z", c.name);
        const std::string start = record.time;
        bool first = true;
        for (const Write& write : c.writes) {
            record.outcome = write.outcome;
            record.host = write.host;
            // Cleared before each write: a verdict would otherwise carry the progress and the
            // process of the step before it.
            record.progress.reset();
            record.process.clear();
            if (write.progress >= 0) {
                record.progress = write.progress;
                record.process = write.live ? ThisProcess() : ended;
            }
            // The row keeps the run's start whatever a later write says.
            record.time = first ? start : "2026-12-16T10:09:00Z";
            first = false;
            Record(record);
        }
        const HistoryReading reading = ReadHistory(file, Filter(c.name));
        ASSERT_EQ(reading.records.size(), 1u);
        const HistoryRecord& row = reading.records[0];
        // A dash stands for no progress. After failed, begun at 30 and successful, the row must
        // still read "failed -".
        EXPECT_EQ(row.outcome + " " + (row.progress ? std::to_string(*row.progress) : "-"), c.told);
        EXPECT_EQ(row.time, start);
    }
}

// Eight processes, as a station's workers, each with its own connection:
// every run one row, whole, and the database intact.
TEST_F(History, EightProcessesRecordingAtOnceLoseAndMixNothing) {
    // 8 processes with 200 runs each give 1600 rows from 4800 writes, three to a run.
    constexpr int kProcesses = 8;
    constexpr int kRuns = 200;
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child) {
        // Nothing is recorded here before the fork, as an SQLite connection must not be carried
        // into a child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int n = 0; n < kRuns; ++n) {
                HistoryRecord record = ::Record("2026-12-16T10:00:00Z", "P" + std::to_string(child));
                // A text of one letter per child, 'a' for the first: a row put together from two
                // writers would show.
                record.libraryMessage = std::string(300, static_cast<char>('a' + child));
                // The run's number within its child, from which the reading below checks the
                // order.
                record.durationMs = n;
                record.outcome = kBegunOutcome;
                record.progress = 1;
                record.process = ThisProcess();
                // The exit status tells which write failed: 1 the beginning, 2 the progress, 3 the
                // verdict. The child leaves through _exit, so it runs neither the remaining tests
                // nor TearDown, which would remove the folder under the other children.
                const auto write = [&record](int status) {
                    if (const auto problem = RecordHistory(record)) {
                        std::fprintf(stderr, "%s\n", problem->c_str());
                        ::_exit(status);
                    }
                };
                write(1);
                record.progress = 50;
                write(2);
                record.outcome = "successful";
                record.progress.reset();
                record.process.clear();
                write(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All children are waited for before the database is read, so the counts below are final.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(qelvaro_test::IntegrityCheck(file), "ok");
    const HistoryReading reading = ReadHistory(file);
    ASSERT_EQ(reading.records.size(), std::size_t{kProcesses * kRuns});
    // For each child, the run number its next row must have. Rows of different children may
    // alternate, but those of one child have to come as 0, 1, 2 and so on.
    std::vector<int> next(kProcesses, 0);
    for (const HistoryRecord& record : reading.records) {
        // Serials are "P0" to "P7", so a single digit is enough; more than ten processes would
        // need real parsing.
        const int child = record.serial[1] - '0';
        EXPECT_EQ(record.outcome, "successful");
        EXPECT_EQ(record.libraryMessage, std::string(300, static_cast<char>('a' + child)));
        EXPECT_EQ(record.durationMs, next[child]++) << "each writer's runs whole and in its order";
    }
    // Every counter has reached 200, so no child makes up for rows another one lost.
    EXPECT_EQ(next, std::vector<int>(kProcesses, kRuns));
}

TEST_F(History, FiltersKeepTheSerialTheTimesTheOutcomeTheLotAndTheNewest) {
    HistoryRecord lotted = ::Record("2026-12-16T10:00:00Z", "B2");
    lotted.outcome = "refused";
    lotted.lot = "WO-1";
    // The four records are written in the order of their times, which is the order of the list the
    // cases index.
    Record(::Record("2026-12-14T12:00:00Z", "A1"));
    Record(lotted);
    Record(::Record("2026-12-17T12:00:00Z", "A1", false));
    HistoryRecord begun = ::Record("2026-12-18T08:00:00+01:00", "C3");  // kept as 07:00 UTC
    begun.outcome = kBegunOutcome;
    begun.progress = 20;
    // The row is stored as begun, but with an ended process, so the outcome filter has to go by
    // what is told and not by what is stored.
    begun.process = EndedProcess();
    Record(begun);
    const std::vector<std::string> all = {"2026-12-14T12:00:00Z", "2026-12-16T10:00:00Z", "2026-12-17T12:00:00Z",
                                          "2026-12-18T07:00:00Z"};
    // The since bound is included and the until bound is not: with 10:00:00Z, since keeps the row
    // of that very second and until drops it. A bare day as until reaches to its end, so
    // 2026-12-16 keeps the 10:00 row of that day. A limit picks the newest rows but still lists
    // them oldest first.
    const struct {
        const char* what;
        HistoryFilter filter;
        std::vector<std::string> times;
    } cases[] = {
        {"all", Filter(""), all},
        {"serial", Filter("A1"), {all[0], all[2]}},
        {"no such serial", Filter("Z9"), {}},
        {"since a moment", Filter("", ParseHistoryDate("2026-12-16T10:00:00Z")), {all[1], all[2], all[3]}},
        {"since just after", Filter("", ParseHistoryDate("2026-12-16T10:00:01Z")), {all[2], all[3]}},
        {"since with an offset", Filter("", ParseHistoryDate("2026-12-16T11:00:00+01:00")), {all[1], all[2], all[3]}},
        {"since a day", Filter("", ParseHistoryDate("2026-12-16")), {all[1], all[2], all[3]}},
        {"until a moment", Filter("", {}, ParseHistoryDate("2026-12-16T10:00:00Z", true)), {all[0]}},
        {"until a day, to its end", Filter("", {}, ParseHistoryDate("2026-12-16", true)), {all[0], all[1]}},
        {"serial since a day", Filter("A1", ParseHistoryDate("2026-12-15")), {all[2]}},
        {"outcome", Filter("", {}, {}, "refused"), {all[1]}},
        {"outcome interrupted, told from a begun row", Filter("", {}, {}, kInterruptedOutcome), {all[3]}},
        {"outcome under way", Filter("", {}, {}, kUnderWayOutcome), {}},
        {"outcome begun is never shown", Filter("", {}, {}, kBegunOutcome), {}},
        {"lot", Filter("", {}, {}, "", "WO-1"), {all[1]}},
        {"the newest two", Filter("", {}, {}, "", "", 2), {all[2], all[3]}},
        {"the newest of a serial", Filter("A1", {}, {}, "", "", 1), {all[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> times;
        const HistoryReading reading = ReadHistory(file, c.filter);
        EXPECT_EQ(reading.error, "");
        for (const HistoryRecord& record : reading.records) times.push_back(record.time);
        EXPECT_EQ(times, c.times);
    }
}

// A date has to match as a whole: a space in place of the T, an empty time after it or a trailing
// letter is enough for a refusal.
TEST(HistoryDate, TextThatIsNoIsoDateIsRefused) {
    for (const char* text : {"", "yesterday", "2026-13-01", "2026-12-16 10:00:00", "16.12.2026", "2026-12-16T",
                             "2026-12-16T25:00:00Z", "2026-12-16x"})
        EXPECT_EQ(ParseHistoryDate(text), std::nullopt) << text;
}

TEST_F(History, NoDatabaseIsMissingNotAnErrorAndIsNotMadeByAReading) {
    const HistoryReading reading = ReadHistory(file);
    EXPECT_TRUE(reading.missing);
    EXPECT_EQ(reading.error, "");
    EXPECT_TRUE(reading.records.empty());
    EXPECT_TRUE(ReadHistoryStats(file).missing);
    // Not even the folder may appear, so looking at the history leaves no trace where none was
    // kept.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(History, TheDatabaseIsFoundFromTheEnvironment) {
    // An absolute XDG_STATE_HOME comes first; a relative one counts as unset and HOME takes over.
    // With neither the path is empty. That case has to stay last, as the write after the loop
    // needs both variables unset.
    const struct {
        const char* state;
        const char* home;
        std::string file;
    } cases[] = {
        {"/x/state", "/x/home", "/x/state/qelvaro/history.db"},
        {nullptr, "/x/home", "/x/home/.local/state/qelvaro/history.db"},
        {"relative", "/x/home", "/x/home/.local/state/qelvaro/history.db"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(HistoryFilePath().string(), c.file) << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    EXPECT_NE(RecordHistory(::Record("2026-12-16T10:00:00Z", "A1")), std::nullopt) << "nowhere to write";
}

TEST_F(History, StatsCountTheRunsByOutcomeAndPruningRemovesTheOlderRows) {
    Record(::Record("2026-12-14T12:00:00Z", "A1"));
    HistoryRecord refused = ::Record("2026-12-16T10:00:00Z", "B2");
    refused.outcome = "refused";
    Record(refused);
    Record(::Record("2026-12-17T12:00:00Z", "A1"));
    HistoryStats stats = ReadHistoryStats(file);
    EXPECT_EQ(stats.error, "");
    EXPECT_EQ(stats.rows, 3u);
    // Runs are counted, not devices: A1 has two successful runs and both count.
    EXPECT_EQ(stats.outcomes, (std::map<std::string, std::uint64_t>{{"refused", 1}, {"successful", 2}}));
    EXPECT_EQ(stats.oldest, "2026-12-14T12:00:00Z");
    // A lower bound, as the figure may take in the files beside the main one, such as the -wal.
    EXPECT_GE(stats.bytes, fs::file_size(file));

    // The bound itself is kept: the row of exactly 10:00:00Z stays and only the one of the 14th
    // goes. The same pruning again therefore removes nothing.
    const HistoryPruning pruning = PruneHistory(file, *ParseHistoryDate("2026-12-16T10:00:00Z"));
    EXPECT_EQ(pruning.error, "");
    EXPECT_EQ(pruning.removed, 1u);
    EXPECT_EQ(Serials(ReadHistory(file)), (std::vector<std::string>{"B2", "A1"}));
    EXPECT_EQ(PruneHistory(file, *ParseHistoryDate("2026-12-16T10:00:00Z")).removed, 0u);
}

// The files a database is refused for, each told in one line, and a
// record that cannot be written changes nothing else.
TEST_F(History, AFileThatIsNoDatabaseOrADamagedOneIsToldInOneLine) {
    // A real database first, to be copied as the source of the damaged one.
    Record(::Record("2026-12-16T10:00:00Z", "A1"));
    const std::string path = file.string();
    const struct {
        const char* what;
        std::function<void()> make;
        std::string told;  // the start of the line
    } cases[] = {
        {"not SQLite", [&] { AppendRaw(file, "history of another program\n"); },
         path + " is not an SQLite database: the upgrade history is kept only in one; move it aside (mv " + path + " " +
             path + ".old)"},
        {"damaged",
         [&] {
             std::string bytes = Text(fs::path(path + ".good"));
             // The first 100 bytes are SQLite's file header and stay, so the file still passes for
             // a database and fails only further in. The rest is a fixed pattern, 188 at offset
             // 100 (700 modulo 256), so each run meets the same damage.
             for (std::size_t at = 100; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7);
             AppendRaw(file, bytes);
         },
         path + " is damaged ("},
    };
    // Copied before the loop removes the original; the damaged case reads this copy when its make
    // runs.
    fs::copy_file(file, path + ".good");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        // The -wal and -shm go as well, or SQLite could take pages from the old -wal in place of
        // the bytes made here.
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        c.make();
        const auto written = RecordHistory(::Record("2026-12-17T10:00:00Z", "B2"));
        ASSERT_TRUE(written);
        // rfind from position 0 tests for a start: the detail in brackets after "is damaged" is
        // left open.
        EXPECT_EQ(written->rfind(c.told, 0), 0u) << *written;
        EXPECT_EQ(written->find('\n'), std::string::npos);
        // A reading must report the same line as the write, so both ways into the database are
        // covered.
        const HistoryReading reading = ReadHistory(file);
        EXPECT_EQ(reading.error.rfind(c.told, 0), 0u) << reading.error;
    }
}

// Another program holding the database's write lock past the busy time-out:
// the record is given up with one line that says what to do, and the next
// one is written once the lock is let go.
TEST_F(History, ADatabaseLockedBeyondTheTimeOutIsToldInOneLine) {
    // The database has to exist before the other connection opens it, so that only the lock is in
    // the way.
    Record(::Record("2026-12-16T10:00:00Z", "A1"));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // This call waits for the whole time-out before it gives up, so the test takes about five
    // seconds.
    const auto written = RecordHistory(::Record("2026-12-16T10:01:00Z", "B2"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, file.string() +
                            " stays locked by another program beyond 5 s: the upgrade history is not "
                            "written; see which program holds it (fuser " +
                            file.string() + ")");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    Record(::Record("2026-12-16T10:02:00Z", "C3"));
    // B2 is gone for good: a record that was given up is not kept back and written later.
    EXPECT_EQ(Serials(ReadHistory(file)), (std::vector<std::string>{"A1", "C3"}));
}

// A database removed while its -wal is left (its last program was killed)
// starts afresh: SQLite takes no -wal for an empty database's.
TEST_F(History, ADatabaseRemovedBesideItsWalStartsAfresh) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the closing of the connection; closing the last one would move the rows into the
    // main file and delete the -wal. The status is 1 if the record could not be written.
    if (child == 0) ::_exit(RecordHistory(::Record("2026-12-16T10:00:00Z", "OLD")) ? 1 : 0);  // never closed
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u) << "the old run is in the -wal";
    // Only the main file goes. If the -wal beside it were still applied, OLD would turn up in the
    // reading below.
    fs::remove(file);
    Record(::Record("2026-12-17T10:00:00Z", "NEW"));
    EXPECT_EQ(Serials(ReadHistory(file)), std::vector<std::string>{"NEW"});
    EXPECT_EQ(qelvaro_test::IntegrityCheck(file), "ok");
}

// The history of before: its lines imported once, in the order written,
// the runs folded, damaged lines skipped and counted; the files renamed.
TEST_F(History, TheJsonLinesHistoryOfBeforeIsImportedOnce) {
    // create_directories goes by the umask, so the folders are then set to owner-only, the mode
    // the library gives its own.
    fs::create_directories(file.parent_path());
    fs::permissions(root / "state", fs::perms::owner_all);
    fs::permissions(root / "state/deeper", fs::perms::owner_all);
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    const fs::path jsonl = file.parent_path() / "history.jsonl";
    const fs::path older = file.parent_path() / "history.jsonl.1";
    HistoryRecord old = ::Record("2026-11-01T09:00:00Z", "OLD");
    old.run.clear();                                                  // kept before runs were paired
    HistoryRecord split = ::Record("2026-12-01T09:00:00Z", "SPLIT");  // begun in .1, ended in the file
    // A copy, so it has the run id of split: the beginning in the older file and the verdict in
    // the newer one must become one row.
    HistoryRecord begun = split;
    begun.outcome = kBegunOutcome;
    begun.progress = 1;
    begun.process = EndedProcess();
    HistoryRecord killed = ::Record("2026-12-02T09:00:00Z", "KILLED");
    killed.outcome = kBegunOutcome;
    killed.process = begun.process;
    // The older file has two good lines, OLD and the beginning of SPLIT, with a cut one between
    // them.
    AppendRaw(older, Line(old) + "{\"half\":" + "\n" + Line(begun));
    std::string lines = Line(split);
    for (int percent : {1, 11, 21}) {
        killed.progress = percent;
        lines += Line(killed);
    }
    // With SPLIT's verdict and three lines of KILLED this makes five good lines here and seven in
    // both files, folded into four rows. Two lines are damaged, the cut one and "not json"; the
    // empty line is not counted.
    const std::string jsonlText = lines + "not json\n\n" + Line(::Record("2026-12-03T09:00:00Z", "LAST"));
    AppendRaw(jsonl, jsonlText);

    testing::internal::CaptureStderr();
    // A reading is enough to start the import; what it did is told on standard error, which is
    // captured for that reason.
    const HistoryReading reading = ReadHistory(file);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(Serials(reading), (std::vector<std::string>{"OLD", "SPLIT", "KILLED", "LAST"}));
    ASSERT_EQ(reading.records.size(), 4u);
    EXPECT_EQ(reading.records[0], old);
    EXPECT_EQ(reading.records[1].outcome, "successful");
    EXPECT_EQ(reading.records[2].outcome, kInterruptedOutcome);
    // The progress of the last of the three lines, 1, 11 and 21, is the one kept.
    EXPECT_EQ(reading.records[2].progress, 21);
    const std::string program = program_invocation_short_name;
    EXPECT_EQ(told, program + ": imported 7 records from history.jsonl.1 and history.jsonl into history.db\n" +
                        program + ": 2 damaged lines were skipped in the import\n");
    EXPECT_FALSE(fs::exists(jsonl));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_EQ(Text(jsonl.string() + ".imported"), jsonlText) << "kept as it was";

    // Once: a file of that name again is not imported.
    AppendRaw(jsonl, Line(::Record("2026-12-04T09:00:00Z", "AGAIN")));
    testing::internal::CaptureStderr();
    Record(::Record("2026-12-05T09:00:00Z", "NEW"));
    // AGAIN must be absent, and nothing may be said about it either.
    EXPECT_EQ(Serials(ReadHistory(file)), (std::vector<std::string>{"OLD", "SPLIT", "KILLED", "LAST", "NEW"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An odd file in the old history's place is named and left alone; the
// other is imported.
TEST_F(History, AnOddFileInTheOldHistorysPlaceIsNamedAndSkipped) {
    fs::create_directories(file.parent_path());
    for (const fs::path& folder : {root / "state", root / "state/deeper", file.parent_path()})
        fs::permissions(folder, fs::perms::owner_all);
    const fs::path jsonl = file.parent_path() / "history.jsonl";
    const fs::path older = file.parent_path() / "history.jsonl.1";
    // Outside the history's folder and holding a valid record, so that following the link would
    // show as the serial OUTSIDE.
    const fs::path outside = root / "outside.jsonl";
    const std::string outsideText = Line(::Record("2026-11-01T09:00:00Z", "OUTSIDE"));
    AppendRaw(outside, outsideText);
    // The good file of both cases; its one record must arrive whatever is in the older file's
    // place.
    AppendRaw(jsonl, Line(::Record("2026-12-01T09:00:00Z", "A1")));
    const struct {
        const char* what;
        std::function<void()> make;
        std::string told;
    } cases[] = {
        {"a link", [&] { fs::create_symlink(outside, older); },
         older.string() + " is a link: the history is not read through links; remove it; it is not imported"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(older.c_str(), 0600), 0); },
         older.string() +
             " is a FIFO, not a regular file: the history is kept only in a regular file; remove it; it is not "
             "imported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a database the import runs anew for each case. Removing history.jsonl.1 takes
        // away the link itself and not its target.
        for (const char* name : {"history.db", "history.db-wal", "history.db-shm", "history.jsonl.1"})
            fs::remove(file.parent_path() / name);
        // The case before has renamed the good file, so it gets its old name back to be imported
        // again.
        if (fs::exists(jsonl.string() + ".imported")) fs::rename(jsonl.string() + ".imported", jsonl);
        c.make();
        testing::internal::CaptureStderr();
        const HistoryReading reading = ReadHistory(file);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Serials(reading), std::vector<std::string>{"A1"});
        // Searched for within the text, as the import tells about the good file on standard error
        // too.
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        // symlink_status looks at the link itself, so it is the link that must still be there and
        // not just its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(older))) << "left alone";
        EXPECT_EQ(Text(outside), outsideText);
    }
}

TEST(HistoryChecksum, IsTheSha256OfTheWholeFileWhateverItsOffset) {
    const struct {
        std::string content;
        std::string sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Several reads: the digest of the whole, as computed at once.
        {std::string(200001, 'q'),
         QCryptographicHash::hash(QByteArray(200001, 'q'), QCryptographicHash::Sha256).toHex().toStdString()},
    };
    for (const auto& c : cases) {
        qelvaro_test::TempFile image;
        ASSERT_EQ(::write(image.fd(), c.content.data(), c.content.size()), ssize_t(c.content.size()));
        ::lseek(image.fd(), 1, SEEK_SET);
        // The offset stands at 1 here. A digest taken from there would miss the first byte and
        // hash "bc" for "abc"; for the empty file the offset is past the end, which lseek allows.
        EXPECT_EQ(FileSha256(image.fd()), c.sha256) << c.content.size();
        EXPECT_EQ(::lseek(image.fd(), 0, SEEK_CUR), 1) << "the offset is left as it is";
    }
    // A descriptor that cannot be read gives no digest, which keeps it apart from an empty file,
    // whose digest is the first case above.
    EXPECT_EQ(FileSha256(-1), std::nullopt);
}

}  // namespace
