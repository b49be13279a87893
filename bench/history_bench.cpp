// The upgrade history's database: what recording costs and what a look-up
// of one serial costs as the history grows. Prints figures only; it never
// fails on a time.
//
//   recording    N runs (default 10 000) as a station's workers record
//                them: the row begun at 1 %, its progress updated every
//                10 %, its verdict written into it (11 writes, the
//                verdict's synced), one after another through RecordHistory; then the
//                database's bytes per run, its WAL checkpointed
//   --serial     one headset's runs looked up in a history of 1 000 and of
//                100 000 rows: in this process (ReadHistory, the database
//                open) and as `qelvaro-cli history --serial S` (a process
//                of its own, its open included), the median of repeats
//
//   history_bench [RUNS]     in a folder of its own under the working folder
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HistoryDatabase.h"
#include "HistoryRows.h"
#include "UpgradeRuns.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The database's bytes once its WAL is checkpointed into it and emptied,
// as when the last program using it ends.
std::uintmax_t Bytes(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) ExecuteHistorySql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    std::uintmax_t bytes = 0;
    for (const char* side : {"", "-wal"}) {
        std::error_code error;
        const auto size = fs::file_size(database.string() + side, error);
        if (!error) bytes += size;
    }
    return bytes;
}

// A run's record as the station writes it: serial S<n/2> (two runs a headset).
HistoryRecord RunRecord(int n) {
    HistoryRecord record = NewHistoryRecord("station");
    record.product = "Model 7";
    char serial[16];
    std::snprintf(serial, sizeof serial, "SN%07d", n / 2);
    record.serial = serial;
    record.id = "1a2b:3c4d";
    record.port = "1-" + std::to_string(1 + n % 8);
    record.versionBefore = "V_100";
    record.image = "Model 7.bin";
    record.imageSize = 262144;
    record.imageSha256 = std::string(64, 'e');
    record.signature = "5b2f3c0a1d4e6f78";
    record.signatureKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    record.libraryMessage = "Upgrade FW successful, waiting for restart ...";
    record.run = NewRunId();
    return record;
}

void RecordRun(const fs::path& database, int n) {
    HistoryRecord record = RunRecord(n);
    record.outcome = kBegunOutcome;
    record.process = ThisProcess();
    for (int percent = 1; percent < 100; percent += 10) {
        record.progress = percent;
        if (const auto problem = RecordHistory(database, record)) std::fprintf(stderr, "%s\n", problem->c_str());
    }
    record.outcome = "successful";
    record.versionAfter = "V_101";
    record.durationMs = 6100;
    record.progress.reset();
    record.process.clear();
    if (const auto problem = RecordHistory(database, record)) std::fprintf(stderr, "%s\n", problem->c_str());
}

// A history of rows runs, written in one transaction through the rows'
// own code (as fast as it can be made; the layout is the same).
void Fill(const fs::path& database, int rows) {
    if (RecordHistory(database, RunRecord(0))) std::exit(1);  // made as the program makes it
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) std::exit(1);
    ExecuteHistorySql(db, "BEGIN");
    for (int n = 1; n < rows; ++n) {
        HistoryRecord record = RunRecord(n);
        record.outcome = "successful";
        record.versionAfter = "V_101";
        WriteHistoryRow(db, record);
    }
    ExecuteHistorySql(db, "COMMIT");
    sqlite3_close(db);
}

double CommandSeconds(const fs::path& cli, const fs::path& state, const std::string& serial) {
    const std::string env = "XDG_STATE_HOME=" + state.string();
    std::vector<char*> environment;
    for (char** at = environ; *at; ++at)
        if (std::string(*at).rfind("XDG_STATE_HOME=", 0) != 0) environment.push_back(*at);
    environment.push_back(const_cast<char*>(env.c_str()));
    environment.push_back(nullptr);
    const std::string program = cli.string();
    const char* argv[] = {program.c_str(), "history", "--serial", serial.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environment.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const fs::path top = fs::absolute("history-bench");
    fs::remove_all(top);
    fs::create_directories(top);
    fs::permissions(top, fs::perms::owner_all);
    const fs::path cli = fs::canonical("/proc/self/exe").parent_path() / "qelvaro-cli";

    const fs::path recorded = top / "recorded/qelvaro/history.db";
    fs::create_directories(recorded.parent_path().parent_path());
    fs::permissions(recorded.parent_path().parent_path(), fs::perms::owner_all);
    const Clock::time_point start = Clock::now();
    for (int n = 0; n < runs; ++n) RecordRun(recorded, n);
    const double seconds = Since(start);
    const HistoryStats stats = ReadHistoryStats(recorded);
    std::printf("recording %d runs (11 writes each, 1 synced): %.2f s, %.3f ms a run, %.0f writes/s\n", runs, seconds,
                seconds * 1000 / runs, runs * 11 / seconds);
    std::printf("  %llu rows, %llu bytes: %.0f bytes a run\n", static_cast<unsigned long long>(stats.rows),
                static_cast<unsigned long long>(Bytes(recorded)), static_cast<double>(Bytes(recorded)) / runs);

    std::printf("%-10s %16s %22s %24s\n", "rows", "bytes a row", "ReadHistory --serial", "qelvaro-cli --serial");
    for (const int rows : {1000, 100000}) {
        const fs::path state = top / ("rows-" + std::to_string(rows));
        fs::create_directories(state);
        fs::permissions(state, fs::perms::owner_all);
        const fs::path database = state / "qelvaro/history.db";
        Fill(database, rows);
        const std::string serial = RunRecord(rows / 2).serial;  // one in the middle, two runs
        HistoryFilter filter;
        filter.serial = serial;
        std::vector<double> inProcess, command;
        std::size_t found = 0;
        for (int repeat = 0; repeat < 200; ++repeat) {
            const Clock::time_point at = Clock::now();
            found = ReadHistory(database, filter).records.size();
            inProcess.push_back(Since(at));
        }
        for (int repeat = 0; repeat < 21; ++repeat) command.push_back(CommandSeconds(cli, state, serial));
        std::printf("%-10d %16.0f %19.1f us %21.2f ms   (%zu runs found)\n", rows,
                    static_cast<double>(Bytes(database)) / rows, Median(inProcess) * 1e6, Median(command) * 1e3, found);
    }
    fs::remove_all(top);
    return 0;
}
