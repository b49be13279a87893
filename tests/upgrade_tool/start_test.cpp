// The program's start as a user meets it: a copy of the start checks
// (staged_start_checks.cpp) runs from a folder of its own, with or without
// a configuration file and the real device library beside it, started from
// another current directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "status_channel_object.h"

namespace fs = std::filesystem;

namespace {

// OpenToOthers: beside the program, writable by others.
enum class Library { Beside, Absent, OpenToOthers };

struct StartCase {
    const char* what;
    const char* config;  // the configuration file, or null for none
    Library library;
    std::string expectVid;
    std::string expectPid;
    // What the one start-up line (event log and standard error) says, or
    // null for none.
    const char* problem = nullptr;
    bool configIsAFolder = false;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

const char* const kConfig = "[hidConnect]\nvid=1a2b\npid=3c4d\n";
const std::string k300(300, 'x');
const std::string kLongConfig = "[hidConnect]\nvid=" + k300 + "\npid=3c4d\n";

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

fs::path BinDir() { return fs::path(std::getenv("QELVARO_BIN_DIR")); }

class ProgramStart : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        root_ =
            fs::path(::testing::TempDir()) / ("qelvaro_start_" + std::to_string(::getpid()) + "_" + GetParam().what);
        fs::remove_all(root_);
        program_ = root_ / "program";
        elsewhere_ = root_ / "elsewhere";
        fs::create_directories(program_);
        fs::create_directories(elsewhere_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the staged checks with cwd elsewhere; their output on failure.
    int RunStaged(const std::vector<std::string>& env, std::string& output) {
        fs::path log = root_ / "output.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(elsewhere_.c_str()) != 0) ::_exit(127);
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::FILE* out = std::freopen(log.c_str(), "w", stdout);
            if (!out || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(127);
            std::string exe = (program_ / "qelvaro_staged_start_checks").string();
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path root_, program_, elsewhere_;
};

TEST_P(ProgramStart, ShowsTheStartStateAndBindsFromItsOwnFolder) {
    const StartCase& c = GetParam();
    fs::copy_file(BinDir() / "qelvaro_staged_start_checks", program_ / "qelvaro_staged_start_checks");
    fs::path realLibrary = BinDir() / "libMurtelaHID.so";
    ASSERT_TRUE(fs::exists(realLibrary)) << "the device library is built beside the program";
    if (c.library != Library::Absent) {
        fs::copy_file(realLibrary, program_ / "libMurtelaHID.so");
        if (c.library == Library::OpenToOthers) ::chmod((program_ / "libMurtelaHID.so").c_str(), 0757);
        // A current directory holding something else by the library's name
        // must not matter.
        std::ofstream(elsewhere_ / "libMurtelaHID.so") << "not a library";
    } else {
        // The real library in the current directory must not be taken.
        fs::copy_file(realLibrary, elsewhere_ / "libMurtelaHID.so");
    }
    if (c.config) std::ofstream(program_ / "QelvaroConfig.ini") << c.config;
    if (c.configIsAFolder) fs::create_directory(program_ / "QelvaroConfig.ini");
    // A configuration file in the current directory is not the program's.
    std::ofstream(elsewhere_ / "QelvaroConfig.ini") << "[hidConnect]\nvid=ffff\npid=eeee\n";

    // As root, a library another user can change is as good as missing;
    // anyone else is warned and binds it.
    const bool root = ::geteuid() == 0;
    const bool bound = c.library == Library::Beside || (c.library == Library::OpenToOthers && !root);
    std::vector<std::string> env = {
        "QELVARO_EXPECT_VID=" + c.expectVid,
        "QELVARO_EXPECT_PID=" + c.expectPid,
        std::string("QELVARO_EXPECT_BOUND=") + (bound ? "1" : "0"),
        std::string("QELVARO_EXPECT_PROBLEM=") + (c.problem ? c.problem : ""),
    };
    if (std::string(c.what) == "configured") {
        fs::path artifacts = std::getenv("QELVARO_ARTIFACTS");
        fs::create_directories(artifacts);
        env.push_back("QELVARO_START_PNG=" + (artifacts / "qelvaro_start_state.png").string());
    }
    std::string output;
    EXPECT_EQ(RunStaged(env, output), 0) << output;
    const std::string line = (program_ / "QelvaroConfig.ini").string() + ": " + (c.problem ? c.problem : "");
    EXPECT_EQ(Occurrences(output, c.problem ? line : "QelvaroConfig.ini"), c.problem ? 1 : 0) << output;
    // Told on standard error and in the console log (standard output, which
    // the window captures), both in this output.
    const std::string library = (program_ / "libMurtelaHID.so").string();
    const std::string told = (root ? "the device library " : "warning: the device library ") + library +
                             " is writable by others" +
                             (root ? "; as root, qelvaro uses nothing that another user can change: run \"chmod go-w "
                                   : ", so another user can change what qelvaro uses (run \"chmod go-w ") +
                             library + "\"";
    EXPECT_EQ(Occurrences(output, told), c.library == Library::OpenToOthers ? 2 : 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramStart,
    ::testing::Values(
        StartCase{"configured", kConfig, Library::Beside, "1a2b", "3c4d"},
        StartCase{"no_configuration_file", nullptr, Library::Beside, "", "", "no such file"},
        StartCase{"configuration_is_a_folder", nullptr, Library::Beside, "", "", "not a regular file", true},
        StartCase{"garbage_configuration", "\x7f\x01ELF\xff\xfe=\n[[x\n", Library::Beside, "", "",
                  "no vid and pid in [hidConnect]"},
        StartCase{"value_of_300_characters", kLongConfig.c_str(), Library::Beside, std::string(259, 'x'), "3c4d",
                  "vid=xxxxxxxxxxxxxxxx... is not four lower-case hexadecimal digits"},
        StartCase{"keys_in_other_letter_case", "[HIDCONNECT]\nVID = 1a2b\nPid=3c4d\n", Library::Beside, "1a2b", "3c4d"},
        StartCase{"no_library", kConfig, Library::Absent, "1a2b", "3c4d"},
        StartCase{"library_writable_by_others", kConfig, Library::OpenToOthers, "1a2b", "3c4d"}),
    [](const auto& info) { return std::string(info.param.what); });

bool ChannelExists(pid_t program) {
    int fd = ::shm_open(ChannelObject(program).c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The program itself: its dialog comes up (its status channel exists once
// it initialises), and a request to end closes it normally, which removes
// the channel again.
TEST(Program, RunsItsDialogUntilAskedToEnd) {
    std::string exe = (BinDir() / "qelvaro").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {  // a hang guard, not a time limit
        up = ChannelExists(pid);
        if (!up) ::usleep(10000);
    }
    int status = 0;
    EXPECT_TRUE(up);
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running";
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(ChannelExists(pid));
}

}  // namespace
