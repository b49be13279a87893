// A local user who squats the status channel's names cannot stop root's
// upgrades: as the user "qelvaro-test" (scripts/setup makes it), the test
// makes an object under every name the channel of a root process could
// have had, "/MURTELA_EXE_HID.0.<pid>" for every process id the system
// gives; upgrade and station still end verified, with their progress.
// In a shared memory folder of the test's own (a mount name space of its
// own), so that no other program on the machine meets those names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "status_channel_object.h"

namespace {

using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;

int MostProcessIds() {
    int most = 32768;
    std::ifstream("/proc/sys/kernel/pid_max") >> most;
    return most;
}

// As uid, under every channel name of root's processes that is free: the
// count made, or -1 when the user's process failed.
int SquatEveryName(uid_t uid, gid_t gid, int most, bool remove) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        int made = 0;
        for (int pid = 1; pid <= most; ++pid) {
            const std::string name = "/MURTELA_EXE_HID.0." + std::to_string(pid);
            if (remove) {
                ::shm_unlink(name.c_str());
                continue;
            }
            const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd < 0) continue;
            if (::ftruncate(fd, 128) == 0) ++made;
            ::close(fd);
        }
        ::_exit(made * 100 / most);  // a share, as a status holds no more
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

class Squatted : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "squatting root's names needs root's own upgrade to be stopped";
        const passwd* other = ::getpwnam("qelvaro-test");
        ASSERT_NE(other, nullptr) << "scripts/setup makes the user qelvaro-test";
        // The commands started from here inherit the folder.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), 0) << std::strerror(errno);
        other_ = other;
        ASSERT_EQ(SquatEveryName(other_->pw_uid, other_->pw_gid, MostProcessIds(), false), 100);
    }
    void TearDown() override {
        if (other_) SquatEveryName(other_->pw_uid, other_->pw_gid, MostProcessIds(), true);
        ::umount("/dev/shm");
    }
    const passwd* other_ = nullptr;
    TestBed bed;
    CliProgramFolder folder;
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 1);
};

TEST_F(Squatted, RootsUpgradeAndStationStillEndVerifiedWithTheirProgress) {
    folder.WriteFile("Model 7.bin", image);
    Headset headset(bed, Succeeding(image.size()));
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"upgrade"}, std::vector<std::string>{"upgrade", "--all"},
          std::vector<std::string>{"station", "--count", "1"}}) {
        SCOPED_TRACE(verb.back());
        headset.clear_received();
        CliProcess cli(folder.cli(), verb);
        EXPECT_EQ(cli.Wait(), 0) << cli.err();
        EXPECT_EQ(cli.err().find("status channel"), std::string::npos) << cli.err();
        EXPECT_NE(cli.out().find("100 %"), std::string::npos) << "its progress is seen: " << cli.out();
        const bool verified = cli.out().find("Verified: Model 7 V_10") != std::string::npos ||
                              cli.out().find("(done, V_10") != std::string::npos;
        EXPECT_TRUE(verified) << cli.out();
        EXPECT_GE(headset.image().size(), image.size());
    }
}

}  // namespace
