// qelvaro-cli history started as a program of its own on a history file of
// the test's own state folder: the table, the stored lines, the filters, no
// file yet, a damaged line, usage errors and output that cannot be written.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UpgradeHistory.h"
#include "cli_process.h"

namespace {

using namespace qelvaro_test;
namespace fs = std::filesystem;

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
    if (outcome == "successful") record.versionAfter = "V_101";
    record.image = "Model 7.bin";
    record.imageSize = 2525;
    record.imageSha256 = std::string(64, 'c');
    record.signature = "unsigned";
    record.outcome = outcome;
    record.libraryMessage = "-";
    record.durationMs = 5000;
    return record;
}

std::string Line(const HistoryRecord& record) {
    return QJsonDocument(HistoryJson(record)).toJson(QJsonDocument::Compact).toStdString();
}

class CliHistory : public ::testing::Test {
protected:
    fs::path root;
    fs::path file;
    const fs::path cli = fs::path(std::getenv("QELVARO_BIN_DIR")) / "qelvaro-cli";
    const HistoryRecord first = Record("2026-12-14T12:00:00Z", "A1", "1-2", "successful");
    const HistoryRecord second = Record("2026-12-16T10:00:00Z", "B2", "1-3", "refused");
    const HistoryRecord third = Record("2026-12-17T12:00:00Z", "A1", "1-2", "successful");
    const std::string warning = "qelvaro-cli: history.jsonl line 2 is damaged and skipped\n";

    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_cli_history_XXXXXX";
        root = ::mkdtemp(pattern);
        file = root / "state/qelvaro/history.jsonl";
        // The first record, a half line a crash left, then the others.
        ASSERT_EQ(AppendHistory(file, first), std::nullopt);
        std::ofstream(file, std::ios::app) << Line(second).substr(0, 40);
        ASSERT_EQ(AppendHistory(file, second), std::nullopt);
        ASSERT_EQ(AppendHistory(file, third), std::nullopt);
    }
    void TearDown() override { fs::remove_all(root); }

    CliStart In(const std::string& stateFolder, const std::string& output = {}) const {
        CliStart start;
        start.output = output;
        start.environment = {"XDG_STATE_HOME=" + (root / stateFolder).string()};
        return start;
    }
};

TEST_F(CliHistory, ShowsTheRecordsAsATableOrAsStoredWithTheFilters) {
    const std::string a1 = "2026-12-14T12:00:00Z\tModel 7\tA1\t1-2\tV_100 -> V_101\tsuccessful\tModel 7.bin";
    const std::string b2 = "2026-12-16T10:00:00Z\tModel 7\tB2\t1-3\tV_100 -> -\trefused\tModel 7.bin";
    const std::string a1Later = "2026-12-17T12:00:00Z\tModel 7\tA1\t1-2\tV_100 -> V_101\tsuccessful\tModel 7.bin";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"history"}, {a1, b2, a1Later}},
        {{"history", "--json"}, {Line(first), Line(second), Line(third)}},
        {{"history", "--serial", "A1"}, {a1, a1Later}},
        {{"history", "--serial=B2", "--json"}, {Line(second)}},
        {{"history", "--serial", "C3"}, {}},
        // A day is its local midnight: between the records whatever the zone.
        {{"history", "--since", "2026-12-16"}, {b2, a1Later}},
        {{"history", "--since", "2026-12-16T10:00:01Z"}, {a1Later}},
        {{"history", "--since", "2026-12-16T11:00:00+01:00"}, {b2, a1Later}},
        {{"history", "--since", "2026-12-15", "--serial", "A1"}, {a1Later}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CliProcess history(cli, c.args, In("state"));
        EXPECT_EQ(history.Wait(), 0);
        EXPECT_EQ(history.OutLines(), c.lines);
        EXPECT_EQ(history.err(), warning) << "the damaged line, whatever is shown";
    }
}

// A history moved aside once full: `history` reads the older file first,
// then the file, as one history.
TEST_F(CliHistory, ShowsTheOlderFilesRecordsBeforeTheFilesOwn) {
    const HistoryRecord moved = Record("2026-12-10T09:00:00Z", "C3", "1-4", "successful");
    std::string full;
    while (full.size() + Line(moved).size() + 1 <= kHistoryFileLimit) full += Line(moved) + "\n";
    fs::rename(file, root / "first.jsonl");
    std::ofstream(file, std::ios::binary) << full;
    ASSERT_EQ(AppendHistory(file, third), std::nullopt);
    ASSERT_TRUE(fs::exists(OlderHistoryFilePath(file)));
    CliProcess history(cli, {"history", "--since", "2026-12-17"}, In("state"));
    EXPECT_EQ(history.Wait(), 0) << history.err();
    EXPECT_EQ(
        history.OutLines(),
        std::vector<std::string>{"2026-12-17T12:00:00Z\tModel 7\tA1\t1-2\tV_100 -> V_101\tsuccessful\tModel 7.bin"});
    CliProcess all(cli, {"history", "--serial", "C3", "--json"}, In("state"));
    EXPECT_EQ(all.Wait(), 0) << all.err();
    const auto lines = all.OutLines();
    EXPECT_EQ(lines.size(), full.size() / (Line(moved).size() + 1));
    CliProcess both(cli, {"history"}, In("state"));
    EXPECT_EQ(both.Wait(), 0) << both.err();
    const auto rows = both.OutLines();
    ASSERT_EQ(rows.size(), lines.size() + 1);
    EXPECT_EQ(rows.front().rfind("2026-12-10T09:00:00Z\tModel 7\tC3", 0), 0u) << "the older file first";
    EXPECT_EQ(rows.back().rfind("2026-12-17T12:00:00Z\tModel 7\tA1", 0), 0u) << "then the file";
}

// The records' fields are outside text: the table shows their control
// characters escaped, one row per record (a newline forges none), and
// --json writes each record as valid JSON, also from a stored line whose
// strings hold raw control characters (JSON forbids them; Qt's reader lets
// them pass).
TEST_F(CliHistory, ControlCharactersInTheRecordsAreShownEscapedInBothForms) {
    const fs::path outside = root / "outside/qelvaro/history.jsonl";
    HistoryRecord forging = first;
    forging.serial = "A1\n2026-12-18T00:00:00Z\tModel 7\tZ9";
    forging.product = "Model\x1b]0;title\x07 7";
    ASSERT_EQ(AppendHistory(outside, forging), std::nullopt);
    HistoryRecord raw = second;
    raw.product = "Model\x1b[2J\t7\r";
    std::string rawLine = Line(second);
    const std::string storedProduct = "\"product\":\"Model 7\"";
    rawLine.replace(rawLine.find(storedProduct), storedProduct.size(), "\"product\":\"" + raw.product + "\"");
    std::ofstream(outside, std::ios::app) << rawLine << "\n";

    CliProcess table(cli, {"history"}, In("outside"));
    EXPECT_EQ(table.Wait(), 0) << table.err();
    EXPECT_EQ(table.err(), "");
    const std::vector<std::string> rows = {
        "2026-12-14T12:00:00Z\tModel\\x1b]0;title\\x07 7\tA1\\n2026-12-18T00:00:00Z\\tModel 7\\tZ9\t1-2\tV_100 -> "
        "V_101\tsuccessful\tModel 7.bin",
        "2026-12-16T10:00:00Z\tModel\\x1b[2J\\t7\\r\tB2\t1-3\tV_100 -> -\trefused\tModel 7.bin"};
    EXPECT_EQ(table.OutLines(), rows);

    CliProcess json(cli, {"history", "--json"}, In("outside"));
    EXPECT_EQ(json.Wait(), 0) << json.err();
    const std::vector<std::string> lines = json.OutLines();
    ASSERT_EQ(lines.size(), 2u) << json.out();
    const HistoryRecord* records[] = {&forging, &raw};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(std::none_of(lines[i].begin(), lines[i].end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(HistoryRecordFromJson(document.object()), *records[i]) << "the fields as they are";
    }
}

TEST_F(CliHistory, NoFileYetIsNoRecordAndSaysWhereTheFileWillBe) {
    for (const char* form : {"--serial=A1", "--json"}) {
        CliProcess history(cli, {"history", form}, In("empty"));
        EXPECT_EQ(history.Wait(), 0) << form;
        EXPECT_EQ(history.out(), "") << form;
        EXPECT_EQ(history.err(), "qelvaro-cli: no upgrade has been recorded yet; the history will be kept in " +
                                     (root / "empty/qelvaro/history.jsonl").string() + "\n")
            << form;
    }
}

TEST_F(CliHistory, UsageErrorsAndUnwritableOutputEndWithTheirStatus) {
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
        {{"history"}, "/dev/full", 74, warning + "qelvaro-cli: cannot write to standard output"},
        {{"history", "--json"}, "-", 74, warning + "qelvaro-cli: cannot write to standard output: it is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " > " + c.output);
        CliProcess history(cli, c.args, In("state", c.output));
        EXPECT_EQ(history.Wait(), c.status);
        EXPECT_EQ(history.out(), "");
        EXPECT_EQ(history.err().rfind(c.err, 0), 0u) << history.err();
    }
}

}  // namespace
