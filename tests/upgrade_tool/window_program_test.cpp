// The window program as a user starts it: its command line is answered
// without a display, and the device library's console text goes to a log
// of its own in UTF-8 (or where --console says), not to standard output.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleLog.h"
#include "HistoryDatabase.h"
#include "UpgradeRuns.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "res/version.h"

namespace fs = std::filesystem;

namespace {

using qelvaro_test::CliProcess;
using qelvaro_test::CliStart;

// The library's first console line of a connect, "检索hid报告端口：" (GBK
// as written), as the log must hold it.
const std::string kScanHeaderUtf8 = "检索hid报告端口：";

// A program folder of its own (the program, its library, a configuration
// for the simulated headset) and a home beside it, removed at the end.
class WindowProgram {
public:
    WindowProgram() {
        char pattern[] = "/tmp/qelvaro_window_XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directory(root_ / "program");
        const fs::path bin = std::getenv("QELVARO_BIN_DIR");
        for (const char* file : {"qelvaro", "libMurtelaHID.so"}) fs::copy_file(bin / file, root_ / "program" / file);
        std::ofstream(root_ / "program/QelvaroConfig.ini") << "[hidConnect]\nvid=1a2b\npid=3c4d\n";
    }
    ~WindowProgram() { fs::remove_all(root_); }
    fs::path program() const { return root_ / "program/qelvaro"; }
    fs::path state() const { return root_ / "state"; }

private:
    fs::path root_;
};

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// No display: neither X11 nor Wayland nor Qt's offscreen platform.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

struct CommandLineCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output begins with this
    std::string err;  // standard error begins with this
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.what; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsAnsweredWithoutADisplay) {
    const CommandLineCase& c = GetParam();
    const WindowProgram folder;
    CliStart start;
    start.environment = kNoDisplay;
    CliProcess program(folder.program(), c.args, start);
    EXPECT_EQ(program.Wait(), c.status) << program.err();
    EXPECT_EQ(program.out().substr(0, c.out.size()), c.out) << program.out();
    EXPECT_EQ(program.err().substr(0, c.err.size()), c.err) << program.err();
    EXPECT_EQ(program.out().empty(), c.out.empty()) << program.out();
    EXPECT_EQ(program.err().empty(), c.err.empty()) << program.err();
    EXPECT_EQ(program.err().find("usage: qelvaro") != std::string::npos, c.status == 64) << program.err();
    EXPECT_FALSE(fs::exists(folder.state())) << "no console log";
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(CommandLineCase{"help", {"--help"}, 0, "usage: qelvaro [--console FILE]\n", ""},
                      CommandLineCase{"version", {"--version"}, 0, "qelvaro " QELVARO_VERSION_TEXT "\n", ""},
                      CommandLineCase{"unknown_option", {"--frobnicate"}, 64, "", "qelvaro: unknown option"},
                      CommandLineCase{"console_without_a_file", {"--console"}, 64, "", "qelvaro: --console needs"},
                      CommandLineCase{"unwritable_console_file",
                                      {"--console", "/nonexistent/console.txt"},
                                      73,
                                      "",
                                      "qelvaro: cannot write the console file /nonexistent/console.txt"}),
    [](const auto& info) { return std::string(info.param.what); });

// The window beside a headset until it has connected, then asked to end.
// Its standard output, and the console logs it left.
struct WindowRun {
    std::string out;
    std::string err;
    std::vector<fs::path> logs;
};

WindowRun RunUntilConnected(const WindowProgram& folder, const std::vector<std::string>& args) {
    headset_sim::TestBed bed;
    headset_sim::Headset headset(bed);
    CliStart start;
    start.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + folder.state().string()};
    CliProcess program(folder.program(), args, start);
    EXPECT_TRUE(program.ReadUntil([&] { return !headset.received(0).empty(); })) << program.err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.err();
    WindowRun run{program.out(), program.err(), {}};
    if (fs::exists(folder.state() / "qelvaro"))
        for (const auto& entry : fs::directory_iterator(folder.state() / "qelvaro")) run.logs.push_back(entry.path());
    return run;
}

// Another user's object under the name of the window's status channel: the
// window makes its channel under the next name of the sequence, the library
// finds it there, and nothing is said of it.
TEST(StatusChannel, HeldByAnotherUserTheWindowMakesItsOwnPastIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's object needs root";
    const passwd* other = ::getpwnam("qelvaro-test");
    ASSERT_NE(other, nullptr) << "scripts/setup makes the user qelvaro-test";
    const WindowProgram folder;
    headset_sim::TestBed bed;
    headset_sim::Headset headset(bed);
    CliStart start;
    start.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + folder.state().string()};
    start.foreignChannelOwner = other->pw_uid;
    CliProcess program(folder.program(), {}, start);
    EXPECT_TRUE(program.ReadUntil([&] { return !headset.received(0).empty(); })) << "it connects: " << program.err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.err();
    EXPECT_EQ(program.err().find("status channel"), std::string::npos) << program.err();
}

TEST(Console, GoesToANewOwnerOnlyLogInTheStateFolderInUtf8) {
    const WindowProgram folder;
    const WindowRun run = RunUntilConnected(folder, {});
    EXPECT_EQ(run.out, "") << "nothing on standard output";
    struct stat st {};
    ASSERT_EQ(::stat((folder.state() / "qelvaro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(run.logs.size(), 1u);
    const std::string name = run.logs[0].filename().string();
    EXPECT_EQ(name.rfind("console-", 0), 0u) << name;
    EXPECT_NE(FileText(run.logs[0]).find(kScanHeaderUtf8), std::string::npos) << FileText(run.logs[0]);
}

// The headset's last upgrade was killed at 40 %: the window's Connect shows
// no text of its own, and standard error says to upgrade it again.
TEST(History, AnInterruptedLastUpgradeIsToldOnStandardErrorAlone) {
    const WindowProgram folder;
    HistoryRecord begun;
    begun.time = "2026-12-16T10:00:00Z";
    begun.program = "command";
    begun.product = "Model 7";
    begun.serial = "MT7-000042";
    begun.id = "1a2b:3c4d";
    begun.port = "1-1";
    begun.image = "Model 7.bin";
    begun.outcome = kBegunOutcome;
    begun.run = "0123456789abcdef0123456789abcdef";
    begun.progress = 40;
    begun.process = "gone/1/1";
    ASSERT_EQ(RecordHistory(folder.state() / "qelvaro/history.db", begun), std::nullopt);
    const WindowRun run = RunUntilConnected(folder, {});
    const std::size_t said = run.err.find(
        ": its last upgrade was interrupted at 40 % (2026-12-16T10:00:00Z, by the command): upgrade it again");
    ASSERT_NE(said, std::string::npos) << run.err;
    EXPECT_NE(run.err.rfind("MT7-000042", said), std::string::npos) << "the headset is named: " << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(Console, GoesToStandardOutputWhenAsked) {
    const WindowProgram folder;
    const WindowRun run = RunUntilConnected(folder, {"--console", "-"});
    EXPECT_NE(run.out.find(kScanHeaderUtf8), std::string::npos) << run.out;
    EXPECT_TRUE(run.logs.empty());
}

// Of the logs in the folder the newest ten stay: nine of those before and
// the new one.
TEST(ConsoleLog, KeepsTheLastTen) {
    const WindowProgram folder;
    ::setenv("XDG_STATE_HOME", folder.state().c_str(), 1);
    const fs::path logs = folder.state() / "qelvaro";
    fs::create_directories(logs);
    for (int day = 10; day < 22; ++day) std::ofstream(logs / ("console-200001" + std::to_string(day) + "-120000.log"));
    std::ofstream(logs / "notes.txt");
    std::string path, problem;
    const int fd = OpenConsoleLog(path, problem);
    ASSERT_GE(fd, 0) << problem;
    ::close(fd);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(logs)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (int day = 13; day < 22; ++day) expected.push_back("console-200001" + std::to_string(day) + "-120000.log");
    expected.push_back(fs::path(path).filename().string());
    expected.push_back("notes.txt");
    EXPECT_EQ(left, expected);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
