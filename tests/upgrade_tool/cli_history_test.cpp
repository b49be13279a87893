// qelvaro-cli history started as a program of its own on a history of the
// test's own state folder: the table, JSON Lines and CSV, the filters, the
// counts and the pruning, the import of the history of before, no history
// yet, usage errors and output that cannot be written.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HistoryDatabase.h"
#include "cli_process.h"

namespace {

using namespace qelvaro_test;
namespace fs = std::filesystem;

// Runs the real command as a child process on history databases made beneath a temporary root and
// compares exit status, standard output and standard error with what the records should give. The
// fixture stores three records under "state" through RecordHistory, and In() points the child
// there through XDG_STATE_HOME. Tests that need other contents use a sibling folder of the same
// root, so the three records stay as the other checks expect them. Expected JSON and the pruning
// date are computed with the program's own HistoryJson and ParseHistoryDate, while the table and
// CSV texts are spelled out by hand.
HistoryRecord Record(const std::string& time, const std::string& serial, const std::string& port,
                     const std::string& outcome) {
    HistoryRecord record;
    record.time = time;
    record.host = "desk-12";
    record.user = "ana";
    record.program = "command";
    record.product = "Model 7";
    record.serial = serial;
    record.id = "1a2b:3c4d";
    record.port = port;
    record.versionBefore = "V_100";
    // Left unset for any other outcome, which is what makes the refused record show "V_100 -> -"
    // in the table and an empty version_after in CSV.
    if (outcome == "successful") record.versionAfter = "V_101";
    record.image = "Model 7.bin";
    record.imageSize = 2525;
    // As long as a SHA-256 in hex. The CSV expectations build the same string, so the two change
    // together.
    record.imageSha256 = std::string(64, 'c');
    record.signature = "unsigned";
    record.outcome = outcome;
    record.libraryMessage = "-";
    record.durationMs = 5000;
    // Differs between first and third although both have the serial A1, because their times
    // differ. The CSV rows spell the result out, as in 2026-12-16T10:00:00ZB2.
    record.run = time + serial;
    return record;
}

// Compact form, since JSON Lines needs each record on a single line.
std::string Line(const HistoryRecord& record) {
    return QJsonDocument(HistoryJson(record)).toJson(QJsonDocument::Compact).toStdString();
}

class CliHistory : public ::testing::Test {
protected:
    fs::path root;
    fs::path file;
    // QELVARO_BIN_DIR must be set in the environment of the test run: a path cannot be built from
    // a null pointer.
    const fs::path cli = fs::path(std::getenv("QELVARO_BIN_DIR")) / "qelvaro-cli";
    // The three are in order of time, and the filter cases rely on the gaps between them. Moving a
    // time changes which rows --since, --until and --prune-before should pick.
    const HistoryRecord first = Record("2026-12-14T12:00:00Z", "A1", "1-2", "successful");
    const HistoryRecord second = Record("2026-12-16T10:00:00Z", "B2", "1-3", "refused");
    const HistoryRecord third = Record("2026-12-17T12:00:00Z", "A1", "1-2", "successful");

    void SetUp() override {
        // A writable array, because mkdtemp writes the folder's real name over the X characters in
        // place.
        char pattern[] = "/tmp/qelvaro_cli_history_XXXXXX";
        root = ::mkdtemp(pattern);
        // Must stay the path the command derives from XDG_STATE_HOME=root/state. The folders are
        // not made here, so the first RecordHistory has to make them.
        file = root / "state/qelvaro/history.db";
        // RecordHistory returns nothing on success. A fatal failure here keeps the test's body
        // from running on a half-filled history.
        ASSERT_EQ(RecordHistory(file, first), std::nullopt);
        // The stored second record has a lot, the member "second" has none. A test that compares
        // every field has to make the same copy.
        HistoryRecord lotted = second;
        lotted.lot = "WO-7";
        ASSERT_EQ(RecordHistory(file, lotted), std::nullopt);
        ASSERT_EQ(RecordHistory(file, third), std::nullopt);
    }
    void TearDown() override { fs::remove_all(root); }

    // The state folder is named relative to root and need not exist yet. An empty output leaves
    // standard output to be captured; the usage test also passes a device path, and "-" for a
    // closed stream.
    CliStart In(const std::string& stateFolder, const std::string& output = {}) const {
        CliStart start;
        start.output = output;
        start.environment = {"XDG_STATE_HOME=" + (root / stateFolder).string()};
        return start;
    }
};

TEST_F(CliHistory, ShowsTheRecordsAsATableJsonOrCsvWithTheFilters) {
    HistoryRecord lotted = second;
    lotted.lot = "WO-7";
    const std::string a1 = "2026-12-14T12:00:00Z\tModel 7\tA1\t1-2\tV_100 -> V_101\tsuccessful\tModel 7.bin";
    const std::string b2 = "2026-12-16T10:00:00Z\tModel 7\tB2\t1-3\tV_100 -> -\trefused\tModel 7.bin";
    const std::string a1Later = "2026-12-17T12:00:00Z\tModel 7\tA1\t1-2\tV_100 -> V_101\tsuccessful\tModel 7.bin";
    // CSV lines end in CR LF. Splitting the output at LF leaves the CR on each line, hence the \r
    // here and in the row below.
    const std::string header =
        "time,host,user,program,product,serial,id,port,version_before,version_after,image,image_size,image_sha256,"
        "signature,signature_key,outcome,library_message,duration_ms,run,progress,process,lot\r";
    // The empty fields are version_after, signature_key, progress and process, which this record
    // does not set.
    const std::string b2Csv =
        "2026-12-16T10:00:00Z,desk-12,ana,command,Model 7,B2,1a2b:3c4d,1-3,V_100,,Model 7.bin,"
        "2525," +
        std::string(64, 'c') + ",unsigned,,refused,-,5000,2026-12-16T10:00:00ZB2,,,WO-7\r";
    // --since includes its instant and --until excludes it: 11:00+01:00 is 10:00Z and keeps B2,
    // one second past 10:00Z drops it, and --until 10:00Z leaves only the first row. A bare day
    // given to --until takes in that whole day, so B2 at 10:00Z on the 16th still shows. --limit 2
    // keeps the newest two records but prints them oldest first. A filter that matches nothing is
    // still status 0, with just the header in CSV.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"history"}, {a1, b2, a1Later}},
        {{"history", "--json"}, {Line(first), Line(lotted), Line(third)}},
        {{"history", "--serial", "A1"}, {a1, a1Later}},
        {{"history", "--serial=B2", "--json"}, {Line(lotted)}},
        {{"history", "--serial", "C3"}, {}},
        // A day is its local midnight: between the records whatever the zone.
        {{"history", "--since", "2026-12-16"}, {b2, a1Later}},
        {{"history", "--since", "2026-12-16T10:00:01Z"}, {a1Later}},
        {{"history", "--since", "2026-12-16T11:00:00+01:00"}, {b2, a1Later}},
        {{"history", "--since", "2026-12-15", "--serial", "A1"}, {a1Later}},
        {{"history", "--until", "2026-12-16T10:00:00Z"}, {a1}},
        {{"history", "--since", "2026-12-15", "--until", "2026-12-16"}, {b2}},
        {{"history", "--outcome", "refused"}, {b2}},
        {{"history", "--outcome", "interrupted"}, {}},
        {{"history", "--lot", "WO-7"}, {b2}},
        {{"history", "--limit", "2"}, {b2, a1Later}},
        {{"history", "--csv", "--lot", "WO-7"}, {header, b2Csv}},
        {{"history", "--csv", "--serial", "C3"}, {header}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CliProcess history(cli, c.args, In("state"));
        EXPECT_EQ(history.Wait(), 0);
        EXPECT_EQ(history.OutLines(), c.lines);
        EXPECT_EQ(history.err(), "");
    }
}

// RFC 4180: a field with a comma or a quote in quotes, its quotes doubled;
// control characters (a line break too) written out as everywhere else.
TEST_F(CliHistory, CsvQuotesTheFieldsThatNeedIt) {
    HistoryRecord record = first;
    record.serial = "A,1";
    record.product = "Model \"7\"";
    record.libraryMessage = "two\r\nlines \x1b[2J";
    // A database of its own, so that the output is the header and this one row.
    const fs::path other = root / "csv/qelvaro/history.db";
    ASSERT_EQ(RecordHistory(other, record), std::nullopt);
    CliProcess csv(cli, {"history", "--csv"}, In("csv"));
    EXPECT_EQ(csv.Wait(), 0) << csv.err();
    const std::string out = csv.out();
    // Cut from the raw output rather than from split lines, so that the row's CR LF is compared
    // too and nothing may follow it.
    const std::string row = out.substr(out.find("\r\n") + 2);
    // Model "7" becomes "Model ""7""" and A,1 becomes "A,1". The line break in the message is
    // already written as the visible characters \r\n, so that field needs no quotes. The run still
    // ends in A1, because Record() built it before the serial was changed.
    EXPECT_EQ(row,
              "2026-12-14T12:00:00Z,desk-12,ana,command,\"Model \"\"7\"\"\",\"A,1\",1a2b:3c4d,1-2,V_100,V_101,"
              "Model 7.bin,2525," +
                  std::string(64, 'c') +
                  ",unsigned,,successful,two\\r\\nlines \\x1b[2J,5000,2026-12-14T12:00:00ZA1,,,\r\n");
}

TEST_F(CliHistory, StatsCountTheRunsAndPruningSaysHowManyWereRemoved) {
    CliProcess stats(cli, {"history", "--stats"}, In("state"));
    EXPECT_EQ(stats.Wait(), 0) << stats.err();
    const auto lines = stats.OutLines();
    // Fatal, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << stats.out();
    EXPECT_EQ(lines[0], "rows\t3");
    EXPECT_EQ(lines[1], "refused\t1");
    EXPECT_EQ(lines[2], "successful\t2");
    EXPECT_EQ(lines[3], "oldest\t2026-12-14T12:00:00Z");
    // Only the label is checked, as the size of the database is not fixed.
    EXPECT_EQ(lines[4].rfind("size\t", 0), 0u);
    CliProcess json(cli, {"history", "--stats", "--json"}, In("state"));
    EXPECT_EQ(json.Wait(), 0) << json.err();
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.out())).object();
    EXPECT_EQ(object["rows"].toInt(), 3);
    EXPECT_EQ(object["outcomes"].toObject()["successful"].toInt(), 2);
    // A lower bound: the reported bytes may exceed the size of the database file itself.
    EXPECT_GE(object["bytes"].toInteger(), static_cast<qint64>(fs::file_size(file)));

    // Comes after the statistics because it changes the database they count.
    CliProcess prune(cli, {"history", "--prune-before", "2026-12-16"}, In("state"));
    EXPECT_EQ(prune.Wait(), 0) << prune.err();
    // The message gives the cut in UTC while the argument is a local day, so the expected text is
    // computed to hold in the zone of the machine. In UTC it reads 2026-12-16T00:00:00Z.
    EXPECT_EQ(prune.OutLines(),
              std::vector<std::string>{"removed 1 record of runs begun before " +
                                       ParseHistoryDate("2026-12-16")->toUTC().toString(Qt::ISODate).toStdString() +
                                       " from " + file.string()});
    CliProcess left(cli, {"history"}, In("state"));
    EXPECT_EQ(left.Wait(), 0);
    EXPECT_EQ(left.OutLines().size(), 2u);
}

// The history of before is imported once, as the database is made, and
// the import is told once.
TEST_F(CliHistory, TheHistoryOfBeforeIsImportedOnceAndToldOnce) {
    const fs::path folder = root / "old/qelvaro";
    fs::create_directories(folder);
    fs::permissions(root / "old", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command starts. The broken line stands before the third record to show that the import goes
    // on past it.
    std::ofstream(folder / "history.jsonl") << Line(first) << "\n"
                                            << Line(second) << "\n{broken\n"
                                            << Line(third) << "\n";
    // The filter applies to what is shown, not to what is imported: two rows appear, yet three
    // records are reported as imported.
    CliProcess history(cli, {"history", "--serial", "A1"}, In("old"));
    EXPECT_EQ(history.Wait(), 0);
    EXPECT_EQ(history.OutLines().size(), 2u);
    EXPECT_EQ(history.err(),
              "qelvaro-cli: imported 3 records from history.jsonl into history.db\n"
              "qelvaro-cli: 1 damaged line was skipped in the import\n");
    EXPECT_TRUE(fs::exists(folder / "history.jsonl.imported"));
    // Three rows and a silent standard error show that the second run neither imports the records
    // again nor repeats the message.
    CliProcess again(cli, {"history"}, In("old"));
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_EQ(again.OutLines().size(), 3u);
    EXPECT_EQ(again.err(), "");
}

// The records' fields are outside text: the table shows their control
// characters escaped, one row per record (a newline forges none), and
// --json writes each record as valid JSON.
TEST_F(CliHistory, ControlCharactersInTheRecordsAreShownEscapedInBothForms) {
    const fs::path outside = root / "outside/qelvaro/history.db";
    HistoryRecord forging = first;
    // Printed raw, the newline and tabs would look like a further row for a headset Z9.
    forging.serial = "A1\n2026-12-18T00:00:00Z\tModel 7\tZ9";
    // The space after \x07 also ends the hex escape; without it the 7 would be read as part of the
    // same escape.
    forging.product = "Model\x1b]0;title\x07 7";
    ASSERT_EQ(RecordHistory(outside, forging), std::nullopt);
    HistoryRecord raw = second;
    raw.product = "Model\x1b[2J\t7\r";
    ASSERT_EQ(RecordHistory(outside, raw), std::nullopt);

    CliProcess table(cli, {"history"}, In("outside"));
    EXPECT_EQ(table.Wait(), 0) << table.err();
    EXPECT_EQ(table.err(), "");
    // The raw tabs left are the column separators. Those from the fields appear as a backslash and
    // a t.
    const std::vector<std::string> rows = {
        "2026-12-14T12:00:00Z\tModel\\x1b]0;title\\x07 7\tA1\\n2026-12-18T00:00:00Z\\tModel 7\\tZ9\t1-2\tV_100 -> "
        "V_101\tsuccessful\tModel 7.bin",
        "2026-12-16T10:00:00Z\tModel\\x1b[2J\\t7\\r\tB2\t1-3\tV_100 -> -\trefused\tModel 7.bin"};
    EXPECT_EQ(table.OutLines(), rows);

    CliProcess json(cli, {"history", "--json"}, In("outside"));
    EXPECT_EQ(json.Wait(), 0) << json.err();
    const std::vector<std::string> lines = json.OutLines();
    ASSERT_EQ(lines.size(), 2u) << json.out();
    // In the order they were recorded, which is also the order of their times.
    const HistoryRecord* records[] = {&forging, &raw};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative
        // and pass for a control character.
        EXPECT_TRUE(std::none_of(lines[i].begin(), lines[i].end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(HistoryRecordFromJson(document.object()), *records[i]) << "the fields as they are";
    }
}

TEST_F(CliHistory, NoFileYetIsNoRecordAndSaysWhereTheFileWillBe) {
    // The "empty" folder is never created. Having no history is a success, and the notice goes to
    // standard error so that a reader of --json gets no stray line.
    for (const char* form : {"--serial=A1", "--json"}) {
        CliProcess history(cli, {"history", form}, In("empty"));
        EXPECT_EQ(history.Wait(), 0) << form;
        EXPECT_EQ(history.out(), "") << form;
        EXPECT_EQ(history.err(), "qelvaro-cli: no upgrade has been recorded yet; the history will be kept in " +
                                     (root / "empty/qelvaro/history.db").string() + "\n")
            << form;
    }
}

TEST_F(CliHistory, UsageErrorsAndUnwritableOutputEndWithTheirStatus) {
    // Usage errors expect 64, failed writes 74. Writing to /dev/full fails as if the disk were
    // full, so the command must notice the failed write rather than end with 0. An option of one
    // verb is unknown to another, as --since is to upgrade.
    const struct {
        std::vector<std::string> args;
        std::string output;
        int status;
        std::string err;  // how standard error begins
    } cases[] = {
        {{"history", "--since", "yesterday"}, "", 64, "qelvaro-cli: --since takes an ISO 8601 date"},
        {{"history", "--since", "2026-12-16 10:00"}, "", 64, "qelvaro-cli: --since takes an ISO 8601 date"},
        {{"history", "--since"}, "", 64, "qelvaro-cli: --since needs a value"},
        {{"history", "--port", "1-2"}, "", 64, "qelvaro-cli: unknown option \"--port\" for history"},
        {{"upgrade", "--since", "2026-12-16"}, "", 64, "qelvaro-cli: unknown option \"--since\" for upgrade"},
        {{"history", "--until", "tomorrow"}, "", 64, "qelvaro-cli: --until takes an ISO 8601 date"},
        {{"history", "--limit", "0"}, "", 64, "qelvaro-cli: --limit takes a number of records"},
        {{"history", "--csv", "--json"}, "", 64, "qelvaro-cli: --csv and --json are two forms"},
        {{"history", "--stats", "--serial", "A1"}, "", 64, "qelvaro-cli: --stats counts the whole history"},
        {{"history", "--prune-before", "2026-12-16", "--lot", "X"}, "", 64, "qelvaro-cli: --prune-before removes"},
        {{"history"}, "/dev/full", 74, "qelvaro-cli: cannot write to standard output"},
        {{"history", "--json"}, "-", 74, "qelvaro-cli: cannot write to standard output: it is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " > " + c.output);
        CliProcess history(cli, c.args, In("state", c.output));
        EXPECT_EQ(history.Wait(), c.status);
        // A usage error prints nothing to standard output, and in the last two cases the stream is
        // not the captured one.
        EXPECT_EQ(history.out(), "");
        // Matches at position 0 only, so each expected text is a prefix and the rest of the
        // message may vary.
        EXPECT_EQ(history.err().rfind(c.err, 0), 0u) << history.err();
    }
}

}  // namespace
