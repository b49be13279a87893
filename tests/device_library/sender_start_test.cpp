// A download whose sender thread cannot be started: the listener does not
// wait for it, and the headset's result decides. Thread creation is made to
// fail with a seccomp filter on the test's own thread (the only thread that
// gets it), so this test has its own process.
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

#include "download_test.h"
#include "gbk.h"
#include "test_files.h"

namespace {

// clone3 and clone with CLONE_THREAD fail with EAGAIN on the calling thread
// and on the threads it would start.
void forbid_new_threads_on_this_thread() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

TEST_F(DownloadTest, ASenderThatCannotStartLeavesTheResultToTheFinalWait) {
    open({});
    // Queued behind the update answer, so the answer wait stops before it and
    // the result wait reads it.
    std::atomic<bool> done{false};
    std::thread headset_side([&] {
        while (!done.load() && headset->update_requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        headset->send(0, report({0x55, 0x01, 0x00, 0x00}));
    });
    const std::string path = write_file("unsent.bin", pattern_bytes(63 * 4));
    forbid_new_threads_on_this_thread();

    // Called directly: the download helper's channel sampler is a thread too.
    const Call d = captured([&] { return lib.DownFW(path.c_str(), 1); });
    done.store(true);
    headset_side.join();

    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(data_reports().empty());
    EXPECT_EQ(channel->text(), "Update fail\n\n");
    EXPECT_TRUE(in_order(d.console, {"Enter update mode\n", "Unable to start the sender thread\n",
                                     gbk("读取到升级失败事件\n"), "Update fail\n\n"}))
        << d.console;
}

}  // namespace
