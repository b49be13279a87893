// The upgrade history on real files: a record read back whole, two
// processes appending at once, a half written line, the file's and the
// folder's modes, the filters, and the image checksum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "UpgradeHistory.h"
#include "temp_file.h"

namespace {

namespace fs = std::filesystem;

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
    return record;
}

std::string Text(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

void AppendRaw(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

std::vector<std::string> Serials(const HistoryReading& reading) {
    std::vector<std::string> serials;
    for (const HistoryEntry& entry : reading.entries) serials.push_back(entry.record.serial);
    return serials;
}

class History : public ::testing::Test {
protected:
    fs::path root;
    fs::path file;

    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_history_XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", (root / "state/deeper").c_str(), 1);
        file = HistoryFilePath();
    }
    void TearDown() override { fs::remove_all(root); }

    void Append(const HistoryRecord& record) const { ASSERT_EQ(AppendHistory(record), std::nullopt); }
};

TEST_F(History, ARecordIsReadBackWithEveryFieldAsOneCompactLine) {
    const HistoryRecord checked = Record("2026-12-16T10:00:00Z", "A1");
    const HistoryRecord unchecked = Record("2026-12-16T10:05:00Z", "B2", false);
    Append(checked);
    Append(unchecked);
    const HistoryReading reading = ReadHistory(file);
    EXPECT_FALSE(reading.missing);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.warnings, std::vector<std::string>{});
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_EQ(reading.entries[0].record, checked);
    EXPECT_EQ(reading.entries[1].record, unchecked);
    EXPECT_EQ(Text(file), reading.entries[0].line + "\n" + reading.entries[1].line + "\n");

    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(reading.entries[0].line)).object();
    EXPECT_EQ(object.keys(), (QStringList{"duration_ms", "host", "id", "image", "image_sha256", "image_size",
                                          "library_message", "outcome", "port", "product", "program", "serial",
                                          "signature", "time", "user", "version_after", "version_before"}));
    EXPECT_EQ(object["image_size"].toInteger(), 262144);
    EXPECT_EQ(object["version_after"].toString(), "V_101");
    EXPECT_FALSE(
        QJsonDocument::fromJson(QByteArray::fromStdString(reading.entries[1].line)).object().contains("version_after"));
}

TEST_F(History, TheFolderIsOwnerOnlyWithItsParentsAndTheFileReadableByItsOwnerAlone) {
    const mode_t umask = ::umask(0);
    Append(Record("2026-12-16T10:00:00Z", "A1"));
    ::umask(umask);
    const struct {
        fs::path path;
        mode_t mode;
    } cases[] = {{root / "state", 0700}, {file.parent_path(), 0700}, {file, 0600}};
    for (const auto& c : cases) {
        struct stat status {};
        ASSERT_EQ(::stat(c.path.c_str(), &status), 0) << c.path;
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
    EXPECT_EQ(record.time.size(), std::string("2026-12-16T10:00:00Z").size()) << record.time;
}

TEST_F(History, TwoProcessesAppendingAtOnceLeaveEveryRecordWhole) {
    constexpr int kEach = 200;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Its own open of the file for each record, as two programs do.
            for (int n = 0; n < kEach; ++n) {
                HistoryRecord record = Record("2026-12-16T10:00:00Z", "P" + std::to_string(child));
                record.durationMs = n;
                record.libraryMessage = std::string(3000, static_cast<char>('a' + child));
                if (AppendHistory(record)) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const HistoryReading reading = ReadHistory(file);
    EXPECT_EQ(reading.warnings, std::vector<std::string>{});
    ASSERT_EQ(reading.entries.size(), 2u * kEach);
    int next[2] = {0, 0};
    for (const HistoryEntry& entry : reading.entries) {
        const int child = entry.record.serial == "P1" ? 1 : 0;
        EXPECT_EQ(entry.record.durationMs, next[child]++) << "each writer's records in its order";
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
}

// Whatever a line holds that is no record, it is skipped with a warning that
// names it, and the records around it are read. None of them ends with
// '\n': the next record still starts a line of its own.
TEST_F(History, ADamagedLineIsSkippedWithAWarningAndTheOthersRead) {
    const auto without = [&](const char* key) {
        QJsonObject object = HistoryJson(Record("2026-12-16T10:00:00Z", "X"));
        object.remove(QLatin1String(key));
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    };
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = HistoryJson(Record("2026-12-16T10:00:00Z", "X"));
        object.insert(QLatin1String(key), value);
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    };
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"half a record", without("outcome").substr(0, 90)},
        {"not JSON", "upgrade done"},
        {"a JSON array", "[1,2]"},
        {"no outcome", without("outcome")},
        {"no time", without("time")},
        {"a time that is no time", with("time", "yesterday")},
        {"a size that is text", with("image_size", "262144")},
        {"a size below zero", with("image_size", -1)},
        {"a size of a fraction", with("image_size", 1.5)},
        {"a version after that is a number", with("version_after", 101)},
        {"longer than the limit", with("library_message", QString(int(kHistoryLineLimit), 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        Append(Record("2026-12-16T10:00:00Z", "A1"));
        AppendRaw(file, c.line);
        Append(Record("2026-12-16T10:01:00Z", "B2"));
        HistoryReading reading = ReadHistory(file);
        EXPECT_EQ(Serials(reading), (std::vector<std::string>{"A1", "B2"}));
        EXPECT_EQ(reading.warnings, std::vector<std::string>{"history.jsonl line 2 is damaged and skipped"});

        // The same at the file's end, where no record follows.
        AppendRaw(file, c.line);
        reading = ReadHistory(file);
        EXPECT_EQ(Serials(reading), (std::vector<std::string>{"A1", "B2"}));
        EXPECT_EQ(reading.warnings, (std::vector<std::string>{"history.jsonl line 2 is damaged and skipped",
                                                              "history.jsonl line 4 is damaged and skipped"}));
    }
}

TEST_F(History, FiltersKeepTheSerialAndTheRecordsSinceADate) {
    Append(Record("2026-12-14T12:00:00Z", "A1"));
    Append(Record("2026-12-16T10:00:00Z", "B2"));
    Append(Record("2026-12-17T12:00:00Z", "A1", false));
    const struct {
        std::string serial;
        std::string since;
        std::vector<std::string> times;
    } cases[] = {
        {"", "", {"2026-12-14T12:00:00Z", "2026-12-16T10:00:00Z", "2026-12-17T12:00:00Z"}},
        {"A1", "", {"2026-12-14T12:00:00Z", "2026-12-17T12:00:00Z"}},
        {"C3", "", {}},
        {"", "2026-12-16T10:00:00Z", {"2026-12-16T10:00:00Z", "2026-12-17T12:00:00Z"}},
        {"", "2026-12-16T10:00:01Z", {"2026-12-17T12:00:00Z"}},
        {"", "2026-12-16T11:00:00+01:00", {"2026-12-16T10:00:00Z", "2026-12-17T12:00:00Z"}},
        // A day is its local midnight: between the records whatever the zone.
        {"", "2026-12-16", {"2026-12-16T10:00:00Z", "2026-12-17T12:00:00Z"}},
        {"A1", "2026-12-15", {"2026-12-17T12:00:00Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial + " since " + c.since);
        HistoryFilter filter{c.serial, std::nullopt};
        if (!c.since.empty()) {
            filter.since = ParseHistoryDate(c.since);
            ASSERT_TRUE(filter.since);
        }
        std::vector<std::string> times;
        for (const HistoryEntry& entry : ReadHistory(file, filter).entries) times.push_back(entry.record.time);
        EXPECT_EQ(times, c.times);
    }
}

TEST(HistoryDate, TextThatIsNoIsoDateIsRefused) {
    for (const char* text : {"", "yesterday", "2026-13-01", "2026-12-16 10:00:00", "16.12.2026", "2026-12-16T",
                             "2026-12-16T25:00:00Z", "2026-12-16x"})
        EXPECT_EQ(ParseHistoryDate(text), std::nullopt) << text;
}

TEST_F(History, NoFileIsMissingNotAnError) {
    const HistoryReading reading = ReadHistory(file);
    EXPECT_TRUE(reading.missing);
    EXPECT_EQ(reading.error, "");
    EXPECT_TRUE(reading.entries.empty());
}

TEST_F(History, TheFileIsFoundFromTheEnvironment) {
    const struct {
        const char* state;
        const char* home;
        std::string file;
    } cases[] = {
        {"/x/state", "/x/home", "/x/state/qelvaro/history.jsonl"},
        {nullptr, "/x/home", "/x/home/.local/state/qelvaro/history.jsonl"},
        {"relative", "/x/home", "/x/home/.local/state/qelvaro/history.jsonl"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(HistoryFilePath().string(), c.file) << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    EXPECT_NE(AppendHistory(Record("2026-12-16T10:00:00Z", "A1")), std::nullopt) << "nowhere to write";
}

// Fills the history with records up to just under the limit (one more
// would take it past): numbered serials "S0", "S1", ...; their count.
int FillToTheLimit(const fs::path& file) {
    std::string text;
    const std::uintmax_t size = fs::exists(file) ? fs::file_size(file) : 0;
    int count = 0;
    for (;;) {
        const std::string line = QJsonDocument(HistoryJson(Record("2026-12-16T10:00:00Z", "S" + std::to_string(count))))
                                     .toJson(QJsonDocument::Compact)
                                     .toStdString() +
                                 "\n";
        if (size + text.size() + line.size() > kHistoryFileLimit) break;
        text += line;
        ++count;
    }
    AppendRaw(file, text);
    return count;
}

// What holds the older file's name before the history is moved aside.
enum class OlderName { Absent, AnOlderFile, ALink, AFifo };
void PrintTo(OlderName older, std::ostream* os) {
    const char* names[] = {"absent", "an_older_file", "a_link", "a_fifo"};
    *os << names[static_cast<int>(older)];
}

class FullHistory : public History, public ::testing::WithParamInterface<OlderName> {};

// The record that would take the file past the limit moves the file aside
// as the older file, whatever held that name (a link is not followed, a
// FIFO not opened), and starts a new file; reading gives the older file's
// records first.
TEST_P(FullHistory, IsMovedAsideAndBothFilesAreReadInOrder) {
    Append(Record("2026-12-15T10:00:00Z", "FIRST"));
    const fs::path older = OlderHistoryFilePath(file);
    EXPECT_EQ(older, file.string() + ".1");
    const fs::path outside = root / "outside.jsonl";
    AppendRaw(outside, "not the history\n");
    if (GetParam() == OlderName::AnOlderFile) AppendRaw(older, "an older rotation\n");
    if (GetParam() == OlderName::ALink) fs::create_symlink(outside, older);
    if (GetParam() == OlderName::AFifo) {
        ASSERT_EQ(::mkfifo(older.c_str(), 0600), 0);
    }
    const int filled = FillToTheLimit(file);
    const std::string full = Text(file);
    ASSERT_LE(full.size(), kHistoryFileLimit);

    Append(Record("2026-12-17T10:00:00Z", "LAST"));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(older)));
    EXPECT_EQ(Text(older), full) << "the full file, as it was";
    EXPECT_EQ(Text(outside), "not the history\n");
    const HistoryReading reading = ReadHistory(file);
    EXPECT_EQ(reading.error, "");
    EXPECT_TRUE(reading.warnings.empty());
    ASSERT_EQ(reading.entries.size(), static_cast<std::size_t>(filled) + 2);
    EXPECT_EQ(reading.entries.front().record.serial, "FIRST");
    EXPECT_EQ(reading.entries[1].record.serial, "S0");
    EXPECT_EQ(reading.entries[reading.entries.size() - 2].record.serial, "S" + std::to_string(filled - 1));
    EXPECT_EQ(reading.entries.back().record.serial, "LAST");
    EXPECT_EQ(Serials(ReadHistory(file, {"LAST", std::nullopt})), std::vector<std::string>{"LAST"});
}

INSTANTIATE_TEST_SUITE_P(Before, FullHistory,
                         ::testing::Values(OlderName::Absent, OlderName::AnOlderFile, OlderName::ALink,
                                           OlderName::AFifo),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// Reading opens the older file as it opens the history: a link or a FIFO
// in its place is refused with what to do, and neither followed nor waited on.
TEST_F(History, AnOlderFileThatIsALinkOrAFifoIsRefusedWhenRead) {
    Append(Record("2026-12-16T10:00:00Z", "A1"));
    const fs::path older = OlderHistoryFilePath(file);
    const fs::path outside = root / "outside.jsonl";
    AppendRaw(outside, QJsonDocument(HistoryJson(Record("2026-12-15T10:00:00Z", "OUTSIDE")))
                               .toJson(QJsonDocument::Compact)
                               .toStdString() +
                           "\n");
    const struct {
        const char* what;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"link", [&] { fs::create_symlink(outside, older); },
         older.string() + " is a link: the history is not read through links; remove it"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(older.c_str(), 0600), 0); },
         older.string() + " is a FIFO, not a regular file: the history is kept only in a regular file; remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(older);
        c.make();
        const HistoryReading reading = ReadHistory(file);
        EXPECT_EQ(reading.error, c.error);
        EXPECT_TRUE(reading.entries.empty()) << "nothing read through it";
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
        EXPECT_EQ(FileSha256(image.fd()), c.sha256) << c.content.size();
        EXPECT_EQ(::lseek(image.fd(), 0, SEEK_CUR), 1) << "the offset is left as it is";
    }
    EXPECT_EQ(FileSha256(-1), std::nullopt);
}

}  // namespace
