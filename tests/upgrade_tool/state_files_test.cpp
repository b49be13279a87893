// The state folder's files on real files and folders, as an attacker lays
// them out: the history's database, its -wal or a console log as a link (to
// another file, or dangling), the database or its -shm as a FIFO, a file
// that is no database or another user's in its place, the qelvaro folder as
// a link, and a state folder of another user or one that group and others
// may write to. Each use (a record written, `qelvaro-cli history`, a console
// log opened) runs twice
// in a process of its own, as the case's user, under a guard that ends it
// should it hang. Nothing outside the state folder changes, nor inside it
// when the files there are refused; root keeps its state in its own folder.
//
// Root's own folder is an empty tmpfs in a mount namespace of this program's
// own (main() below), so that the machine's is never written.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ConsoleLog.h"
#include "HistoryDatabase.h"
#include "cli_process.h"

namespace fs = std::filesystem;

namespace {

bool g_rootsOwnIsPrivate = false;  // main() made root's home an empty tmpfs of this program's own

constexpr const char* kOtherUser = "qelvaro-test";  // scripts/setup makes it

fs::path RootsOwnFolder() { return fs::path(::getpwuid(0)->pw_dir) / ".local/state/qelvaro"; }

// Where a case is laid out: the state folder ($XDG_STATE_HOME) and a folder
// elsewhere, both the runner's (0700), in a folder of the test's own.
struct Layout {
    fs::path top;
    fs::path state;
    fs::path elsewhere;
    uid_t uid;  // who runs the use
    gid_t gid;
};

enum class Use { Append, HistoryCommand, ConsoleLog };
enum class Runner {
    Self,         // the test's user
    Root,         // needs root
    AnotherUser,  // not root: the user qelvaro-test when the test is root's
};

struct Case {
    const char* name;
    Runner runner;
    bool needsRoot;
    void (*arrange)(const Layout&);
    Use use;
    int status;  // Append and ConsoleLog: 1 when refused
    // The refusal, or the command's standard error; {state}, {own} and {me}
    // stand for the state folder, root's own folder and the program's name.
    std::string told;
    std::string notice;  // the use's own standard error
    int inRootsOwn;      // records or logs root's own folder holds after the two uses
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

void OwnerOnlyQelvaroFolder(const Layout& at) {
    fs::create_directory(at.state / "qelvaro");
    ::chmod((at.state / "qelvaro").c_str(), 0700);
}

void OldLogs(const fs::path& folder) {
    for (int day = 10; day < 22; ++day)
        WriteText(folder / ("console-200001" + std::to_string(day) + "-120000.log"), "old\n");
}

void HistoryLinkedToAnotherFile(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    WriteText(at.elsewhere / "precious", "precious\n");
    fs::create_symlink(at.elsewhere / "precious", at.state / "qelvaro/history.db");
}

void HistoryLinkedNowhere(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    fs::create_symlink(at.elsewhere / "made", at.state / "qelvaro/history.db");
}

void HistoryIsAFifo(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    ASSERT_EQ(::mkfifo((at.state / "qelvaro/history.db").c_str(), 0600), 0);
}

void WalLinked(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    WriteText(at.elsewhere / "precious", "precious\n");
    fs::create_symlink(at.elsewhere / "precious", at.state / "qelvaro/history.db-wal");
}

void ShmIsAFifo(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    ASSERT_EQ(::mkfifo((at.state / "qelvaro/history.db-shm").c_str(), 0600), 0);
}

void NotADatabase(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    WriteText(at.state / "qelvaro/history.db", "another program's notes\n");
    ::chmod((at.state / "qelvaro/history.db").c_str(), 0600);
}

// Put there by root: the other user's file in the user's own folder.
void DatabaseOfTheOtherUser(const Layout& at) {
    NotADatabase(at);
    const passwd* other = ::getpwnam(kOtherUser);
    ASSERT_NE(other, nullptr) << "no user " << kOtherUser << ": scripts/setup makes it";
    ASSERT_EQ(::chown((at.state / "qelvaro/history.db").c_str(), other->pw_uid, other->pw_gid), 0);
}

// The folder elsewhere, with old logs, as the qelvaro folder.
void QelvaroFolderLinked(const Layout& at) {
    OldLogs(at.elsewhere);
    fs::create_directory_symlink(at.elsewhere, at.state / "qelvaro");
}

void GivenToTheOtherUser(const Layout& at) {
    const passwd* other = ::getpwnam(kOtherUser);
    ASSERT_NE(other, nullptr) << "no user " << kOtherUser << ": scripts/setup makes it";
    ASSERT_EQ(::chown(at.state.c_str(), other->pw_uid, other->pw_gid), 0);
}

// The state folder's name is the other user's link to a folder of root's.
void StateLinkOfTheOtherUser(const Layout& at) {
    const passwd* other = ::getpwnam(kOtherUser);
    ASSERT_NE(other, nullptr) << "no user " << kOtherUser << ": scripts/setup makes it";
    fs::remove(at.state);
    fs::create_directory_symlink(at.elsewhere, at.state);
    ASSERT_EQ(::lchown(at.state.c_str(), other->pw_uid, other->pw_gid), 0);
}

void GroupWritableWithOldLogs(const Layout& at) {
    OwnerOnlyQelvaroFolder(at);
    OldLogs(at.state / "qelvaro");
    ::chmod(at.state.c_str(), 0770);
}

// Root's, and readable by all: the user could read the history there.
void RootsReadableHistory(const Layout& at) {
    ASSERT_EQ(::chown(at.state.c_str(), 0, 0), 0);
    ASSERT_EQ(RecordHistory(at.state / "qelvaro/history.db", NewHistoryRecord("command")), std::nullopt);
    ::chmod(at.state.c_str(), 0755);
    ::chmod((at.state / "qelvaro").c_str(), 0755);
    ::chmod((at.state / "qelvaro/history.db").c_str(), 0644);
}

void GroupWritable(const Layout& at) { ::chmod(at.state.c_str(), 0770); }

const std::string kFileLinked =
    "{state}/qelvaro/history.db is a link: the history is not written through links; remove it";
const std::string kFifo =
    "{state}/qelvaro/history.db is a FIFO, not a regular file: the history is kept only in a regular file; "
    "remove it";

const Case kCases[] = {
    {"HistoryLinkedToAnotherFile", Runner::Self, false, HistoryLinkedToAnotherFile, Use::Append, 1, kFileLinked, "", 0},
    {"HistoryLinkedToAnotherFileIsNotRead", Runner::Self, false, HistoryLinkedToAnotherFile, Use::HistoryCommand, 4,
     "qelvaro-cli: {state}/qelvaro/history.db is a link: the history is not read through links; remove it\n", "", 0},
    {"HistoryLinkedNowhere", Runner::Self, false, HistoryLinkedNowhere, Use::Append, 1, kFileLinked, "", 0},
    {"HistoryIsAFifo", Runner::Self, false, HistoryIsAFifo, Use::Append, 1, kFifo, "", 0},
    {"HistoryIsAFifoIsNotRead", Runner::Self, false, HistoryIsAFifo, Use::HistoryCommand, 4,
     "qelvaro-cli: " + kFifo + "\n", "", 0},
    {"WalLinked", Runner::Self, false, WalLinked, Use::Append, 1,
     "{state}/qelvaro/history.db-wal is a link: the history is not written through links; remove it", "", 0},
    {"WalLinkedIsNotRead", Runner::Self, false, WalLinked, Use::HistoryCommand, 4,
     "qelvaro-cli: {state}/qelvaro/history.db-wal is a link: the history is not read through links; remove it\n", "",
     0},
    {"ShmIsAFifo", Runner::Self, false, ShmIsAFifo, Use::Append, 1,
     "{state}/qelvaro/history.db-shm is a FIFO, not a regular file: the history is kept only in a regular file; "
     "remove it",
     "", 0},
    {"NotADatabase", Runner::Self, false, NotADatabase, Use::Append, 1,
     "{state}/qelvaro/history.db is not an SQLite database: the upgrade history is kept only in one; move it aside "
     "(mv {state}/qelvaro/history.db {state}/qelvaro/history.db.old) and a new one is begun",
     "", 0},
    {"NotADatabaseIsNotRead", Runner::Self, false, NotADatabase, Use::HistoryCommand, 4,
     "qelvaro-cli: {state}/qelvaro/history.db is not an SQLite database: the upgrade history is kept only in one; "
     "move it aside (mv {state}/qelvaro/history.db {state}/qelvaro/history.db.old) and a new one is begun\n",
     "", 0},
    {"DatabaseOfAnotherUser", Runner::Self, true, DatabaseOfTheOtherUser, Use::Append, 1,
     "{state}/qelvaro/history.db belongs to qelvaro-test, not to {user}: the history is kept only in a file of your "
     "own; remove it",
     "", 0},
    {"HistoryFolderLinked", Runner::Self, false, QelvaroFolderLinked, Use::Append, 1,
     "{state}/qelvaro is a link: the history is not written through links; remove it", "", 0},
    {"ConsoleLogFolderLinked", Runner::Self, false, QelvaroFolderLinked, Use::ConsoleLog, 1,
     "{state}/qelvaro is a link: the console log is not written through links; remove it", "", 0},
    {"StateFolderOfAnotherUserAsRoot", Runner::Root, true, GivenToTheOtherUser, Use::Append, 0, "",
     "{me}: {state} belongs to qelvaro-test, not to root: root keeps its state in {own}\n", 2},
    {"StateFolderThroughAnotherUsersLinkAsRoot", Runner::Root, true, StateLinkOfTheOtherUser, Use::Append, 0, "",
     "{me}: {state} is reached through {state}, a link owned by uid {other}: root keeps its state in {own}\n", 2},
    {"GroupWritableStateFolderAsRoot", Runner::Root, true, GroupWritableWithOldLogs, Use::ConsoleLog, 0, "",
     "{me}: {state} may be written by group or others: root keeps its state in {own}\n", 2},
    {"StateFolderOfAnotherUser", Runner::AnotherUser, true, RootsReadableHistory, Use::HistoryCommand, 4,
     "qelvaro-cli: {state} belongs to root, not to qelvaro-test: the history is kept only in a folder of your own; "
     "set XDG_STATE_HOME to one\n",
     "", 0},
    {"GroupWritableStateFolder", Runner::AnotherUser, false, GroupWritable, Use::Append, 1,
     "{state} may be written by group or others: the history is kept only in a folder no one else may write to; "
     "chmod go-w {state}",
     "", 0},
};

std::string Filled(std::string text, const Layout& at) {
    const std::pair<std::string, std::string> fields[] = {{"{state}", at.state.string()},
                                                          {"{own}", RootsOwnFolder().string()},
                                                          {"{me}", program_invocation_short_name},
                                                          {"{user}", ::getpwuid(at.uid)->pw_name},
                                                          {"{other}", std::to_string(::getpwnam(kOtherUser)->pw_uid)}};
    for (const auto& [field, value] : fields)
        for (std::size_t i = text.find(field); i != std::string::npos; i = text.find(field, i + value.size()))
            text.replace(i, field.size(), value);
    return text;
}

// Every entry below folder, as lstat sees it: no link followed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        std::string what;
        if (fs::is_symlink(status))
            what = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status)) {
            std::ostringstream text;
            text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
            what = "file: " + text.str();
        } else
            what = fs::is_directory(status) ? "folder" : "other";
        entries[entry.path().lexically_relative(folder).string()] = what;
    }
    return entries;
}

// The use, as its status and what it told.
std::pair<int, std::string> RunUse(Use use, const Layout& at) {
    switch (use) {
        case Use::Append: {
            const std::optional<std::string> problem = RecordHistory(NewHistoryRecord("command"));
            return {problem ? 1 : 0, problem.value_or("")};
        }
        case Use::HistoryCommand: {
            qelvaro_test::CliStart start;
            start.environment = {"XDG_STATE_HOME=" + at.state.string()};
            qelvaro_test::CliProcess history(fs::path(std::getenv("QELVARO_BIN_DIR")) / "qelvaro-cli", {"history"},
                                             start);
            // A guard: the command ends at once or never (a FIFO).
            return {history.Wait(30), history.err()};
        }
        case Use::ConsoleLog: {
            std::string path, problem;
            const int fd = OpenConsoleLog(path, problem);
            if (fd >= 0) ::close(fd);
            return {fd < 0 ? 1 : 0, problem};
        }
    }
    return {-1, ""};
}

struct Ran {
    bool ended = false;  // else the guard ended it
    int status = -1;
    std::string told;
    std::string err;  // the use's own standard error
};

// The use, twice, in a process of its own as at.uid, which the guard ends
// (SIGALRM) should it hang. The first time's status and text; the second
// must tell the same.
Ran RunGuarded(Use use, const Layout& at) {
    int result[2], err[2];
    if (::pipe2(result, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        if (at.uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(at.gid) != 0 || ::setuid(at.uid) != 0))
            ::_exit(127);
        ::setenv("XDG_STATE_HOME", at.state.c_str(), 1);
        ::alarm(60);
        const auto first = RunUse(use, at);
        const auto second = RunUse(use, at);
        std::string text = std::to_string(first.first) + "\n" + first.second;
        if (second != first) text += "\nthe second use told otherwise: " + second.second;
        if (::write(result[1], text.data(), text.size()) != ssize_t(text.size())) ::_exit(126);
        ::_exit(0);
    }
    ::close(result[1]);
    ::close(err[1]);
    Ran ran;
    std::string text;
    for (int fd : {result[0], err[0]}) {
        std::string& into = fd == result[0] ? text : ran.err;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
            if (got > 0)
                into.append(chunk, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        }
        ::close(fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ran.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t line = text.find('\n');
    if (ran.ended && line != std::string::npos) {
        ran.status = std::stoi(text.substr(0, line));
        ran.told = text.substr(line + 1);
    }
    return ran;
}

// How many records, or console logs, root's own folder holds.
int InRootsOwn(Use use) {
    const fs::path own = RootsOwnFolder();
    if (use == Use::Append) return static_cast<int>(ReadHistory(own / "history.db").records.size());
    int logs = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(own, error))
        logs += entry.path().filename().string().rfind("console-", 0) == 0;
    return logs;
}

class StateFiles : public ::testing::TestWithParam<Case> {
protected:
    Layout at{};

    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_state_files_XXXXXX";
        at.top = ::mkdtemp(pattern);
        ::chmod(at.top.c_str(), 0755);  // another user reaches the folders inside
        at.state = at.top / "state";
        at.elsewhere = at.top / "elsewhere";
        at.uid = ::geteuid();
        at.gid = ::getegid();
    }
    void TearDown() override {
        fs::remove_all(at.top);
        if (g_rootsOwnIsPrivate) fs::remove_all(RootsOwnFolder());
    }
};

TEST_P(StateFiles, AreRefusedOrKeptInRootsOwnFolder) {
    const Case& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.needsRoot && !root) GTEST_SKIP() << "needs root";
    if (c.runner == Runner::Root && !g_rootsOwnIsPrivate)
        GTEST_SKIP() << "no mount namespace of the test's own: root's own state folder would be the machine's";
    if (c.runner == Runner::AnotherUser && root) {
        const passwd* other = ::getpwnam(kOtherUser);
        ASSERT_NE(other, nullptr) << "no user " << kOtherUser << ": scripts/setup makes it";
        at.uid = other->pw_uid;
        at.gid = other->pw_gid;
    }
    for (const fs::path& folder : {at.state, at.elsewhere}) {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        ASSERT_EQ(::chown(folder.c_str(), at.uid, at.gid), 0);
    }
    c.arrange(at);
    if (HasFatalFailure()) return;
    const auto before = Snapshot(at.top);

    const Ran ran = RunGuarded(c.use, at);
    ASSERT_TRUE(ran.ended) << "the use did not end by itself; its standard error: " << ran.err;
    EXPECT_EQ(ran.status, c.status) << ran.told;
    EXPECT_EQ(ran.told, Filled(c.told, at));
    EXPECT_EQ(ran.err, Filled(c.notice, at)) << "said once";
    EXPECT_EQ(Snapshot(at.top), before) << "nothing changed in the state folder or elsewhere";
    if (g_rootsOwnIsPrivate) {
        EXPECT_EQ(InRootsOwn(c.use), c.inRootsOwn);
    }
}

INSTANTIATE_TEST_SUITE_P(StateFiles, StateFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's home as an empty tmpfs in a mount namespace of this process's own.
bool MakeRootsOwnFolderPrivate() {
    const passwd* root = ::getpwuid(0);
    return root && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", root->pw_dir, "tmpfs", 0, "mode=0700") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() == 0) g_rootsOwnIsPrivate = MakeRootsOwnFolderPrivate();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
