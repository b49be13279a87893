// The status channel is the process's own: two programs of one user never
// share it, and one left behind by a killed program is removed when the
// next program creates its own. The library's side of the name is tested
// with the library (tests/device_library).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceLibrary.h"
#include "platform/win32.h"

namespace {

std::string ChannelObject(pid_t pid) {
    return "/MURTELA_EXE_HID." + std::to_string(::geteuid()) + "." + std::to_string(pid);
}

bool Exists(const std::string& object) {
    const int fd = ::shm_open(object.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The channel as the program makes it, let go at the end of the scope.
struct Channel {
    StatusChannel channel = CreateStatusChannel();
    ~Channel() {
        if (channel.view) UnmapViewOfFile(channel.view);
        if (channel.mapping) CloseHandle(channel.mapping);
    }
    std::string Text() const { return channel.view ? channel.view : "<no channel>"; }
    void Write(const char* text) const { std::strcpy(channel.view, text); }
};

// Runs body in a child process that ends normally (exit, not _exit): its
// exit status, body's result or 128 + a signal.
template <class Body>
int InChild(Body body, pid_t& child) {
    child = ::fork();
    if (child == 0) std::exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StatusChannel, TwoProcessesOfOneUserEachHaveTheirOwn) {
    const Channel mine;
    ASSERT_NE(mine.channel.view, nullptr);
    mine.Write("37.50\n");
    EXPECT_TRUE(Exists(ChannelObject(::getpid())));

    // Another program of this user, made while this one holds its channel;
    // it keeps its channel until it ends, as the program does.
    pid_t other = 0;
    const int status = InChild(
        [] {
            const StatusChannel theirs = CreateStatusChannel();
            if (!theirs.view || theirs.view[0] != '\0') return 1;  // a fresh one, not this test's
            std::strcpy(theirs.view, "Update fail\n");
            return Exists(ChannelObject(::getpid())) ? 0 : 2;
        },
        other);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mine.Text(), "37.50\n");
    EXPECT_FALSE(Exists(ChannelObject(other))) << "removed when its program ended";
}

TEST(StatusChannel, OneLeftByAKilledProgramIsRemovedWhenTheNextIsCreated) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        const Channel channel;
        (void)!::write(ready[1], channel.channel.view ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char made = 0;
    EXPECT_EQ(::read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_EQ(made, 'y');
    ASSERT_TRUE(Exists(ChannelObject(killed))) << "a killed program leaves its channel";

    const Channel next;
    ASSERT_NE(next.channel.view, nullptr);
    // Another program of root's cleaning up at the same moment may hold it
    // for the instant before it removes it itself.
    for (int wait = 0; wait < 100 && Exists(ChannelObject(killed)); ++wait) ::usleep(10000);
    EXPECT_FALSE(Exists(ChannelObject(killed)));
}

}  // namespace
