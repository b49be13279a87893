// The simulator's program running another beside the headset.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "cli_process.h"

namespace {

// A parent that ignores SIGCHLD passes that on: the system then reaps the
// child itself, and the wait for it fails with ECHILD. The program must end
// and say so, not wait on for ever.
TEST(RunBeside, EndsWhenTheChildsEndCannotBeLearned) {
    const std::string tool = std::string(std::getenv("QELVARO_BIN_DIR")) + "/murtela-headset-sim";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGCHLD, SIG_IGN);
        ::execl(tool.c_str(), tool.c_str(), "run", "--", "true", static_cast<char*>(nullptr));
        ::_exit(126);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 12000 && ended == 0; ++i) {  // a hang guard of two minutes, not a time limit
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) ::usleep(10000);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_EQ(ended, pid) << "still waiting for its child";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

// The simulator's own lines go to standard error, so that a program's
// standard output reaches whoever reads it untouched; --help is the
// simulator's output, with status 0.
TEST(RunBeside, StandardOutputIsTheProgramsAlone) {
    const std::string tool = std::string(std::getenv("QELVARO_BIN_DIR")) + "/murtela-headset-sim";
    qelvaro_test::CliProcess run(tool, {"run", "--", "sh", "-c", "echo program"});
    EXPECT_EQ(run.Wait(), 0) << run.err();
    EXPECT_EQ(run.out(), "program\n");
    EXPECT_NE(run.err().find("Simulated headset plugged in: \"Model 7\" 1a2b:3c4d"), std::string::npos) << run.err();

    qelvaro_test::CliProcess help(tool, {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.out().rfind("usage: murtela-headset-sim", 0), 0u) << help.out();
    EXPECT_EQ(help.err(), "");
}

}  // namespace
