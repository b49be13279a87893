// Named file mappings on POSIX shared memory: owner-only creation, opening an
// existing mapping, views that share one memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/win32.h"

namespace {

// The mapping N is the object "/N.<euid>": one per user, as Windows keeps a
// bare name in the caller's session. In the process's own namespace it is
// "/N.<euid>.<pid>".
enum class Scope { User, Process };

// A mapping name for one test, in the form the Win32 calls take and the form shm_open takes. The
// object is unlinked before and after, so a failed run leaves nothing for the next one to trip
// over.
struct ShmName {
    explicit ShmName(Scope scope = Scope::User) {
        // For user 1000 and process 500 the object is "/QELVARO_PLATFORM_TEST_500.1000" in the
        // user's scope and gets a further ".500" in the process's, where the wide name takes the
        // prefix instead.
        if (scope == Scope::Process) {
            wide = PROCESS_MAPPING_PREFIX + wide;
            native += "." + std::to_string(::getpid());
        }
        ::shm_unlink(native.c_str());
    }
    ~ShmName() { ::shm_unlink(native.c_str()); }
    // Must stay the first member: the two below are built from it, and members are initialised in
    // the order of their declaration. The process id keeps parallel runs apart.
    std::string mapping = "QELVARO_PLATFORM_TEST_" + std::to_string(::getpid());
    std::wstring wide = std::wstring(mapping.begin(), mapping.end());
    std::string native = "/" + mapping + "." + std::to_string(::geteuid());
};

// Reads the object directly, past the layer under test. If it can't be opened the test fails and
// the result is all zeros.
struct stat StatOf(const std::string& name) {
    struct stat st {};
    int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        ::fstat(fd, &st);
        ::close(fd);
    }
    return st;
}

struct CreateCase {
    const char* what;
    // The process's file mode mask during the creation, which the kernel takes away from the mode
    // asked for.
    mode_t umask;
};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.what; }

class CreateMapping : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateMapping, IsOwnerOnlyAndSizedWhateverTheUmask) {
    ShmName name;
    // The mask belongs to the whole process, so it is put back right after the creation, before an
    // assertion can leave the test.
    mode_t old = ::umask(GetParam().umask);
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ::umask(old);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct stat st = StatOf(name.native);
    // With mask 0222 a plain creation with 0600 would end up as 0400, so the mode has to be right
    // in spite of the mask. Mask 0 would let through extra permissions if they were asked for.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 128);
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreateMapping,
                         ::testing::Values(CreateCase{"restrictive", 077}, CreateCase{"open", 0},
                                           CreateCase{"owner_write_masked", 0222}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(SharedMemory, SecondCreateOpensTheSameMemory) {
    ShmName name;
    HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_NE(first, nullptr);
    // A size of 0 maps the whole object.
    auto* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(a, nullptr);

    HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_NE(second, nullptr);
    // The second creation still gives a usable handle; the last error alone tells that the object
    // was there before. It is read before another call can change it.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str());
    ASSERT_NE(opened, nullptr);
    auto* b = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(b, nullptr);

    std::strcpy(a, "37.50\n");
    EXPECT_STREQ(b, "37.50\n");
    // A view outlives its handle.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(opened));
    // With the three handles closed, a write through one view must still show in the other.
    b[0] = '9';
    EXPECT_EQ(a[0], '9');
    EXPECT_TRUE(UnmapViewOfFile(a));
    EXPECT_TRUE(UnmapViewOfFile(b));
    // The address was unmapped by the call before, so it is no longer known as a view.
    EXPECT_FALSE(UnmapViewOfFile(b));
}

// Asks the kernel and not the mapping layer. Without O_CREAT the probe can't bring the object into
// being itself.
bool Exists(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

TEST(SharedMemory, NameLivesWhileAnyHandleIsOpen) {
    ShmName name;
    HANDLE created = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str());
    ASSERT_NE(created, nullptr);
    ASSERT_NE(opened, nullptr);
    // The creator's handle has no special standing: the name stays for the opened one and goes
    // with whichever closes last.
    EXPECT_TRUE(CloseHandle(created));
    EXPECT_TRUE(Exists(name.native));
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_FALSE(Exists(name.native));
}

TEST(SharedMemory, NameEndsWithTheLastProcessThatHoldsIt) {
    ShmName name;
    // The child reports on ready that it holds the mapping, then stays alive until the parent
    // writes to done.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Creates the mapping and ends without closing it, as the program does.
        HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
        // Sent as a letter, because an assertion that fails in the child would not be counted in
        // the parent.
        char c = h ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        // Unlike _exit, this runs the exit handlers and static destructors. It does not destroy
        // locals, so the child's ShmName does not unlink the object and the test sees what the
        // mapping layer does.
        std::exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // This process holds it too: the child's end leaves it.
    HANDLE mine = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str());
    ASSERT_NE(mine, nullptr);
    // The child is let go after this process has its own handle, so there is no moment without a
    // holder.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(Exists(name.native));
    EXPECT_TRUE(CloseHandle(mine));
    EXPECT_FALSE(Exists(name.native));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(SharedMemory, NameEndsWithTheProcessThatHeldItAlone) {
    ShmName name;
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
        // Status 0 means that the mapping was made and its name was visible while held. The parent
        // can then put a missing name down to the child's end and not to a failed creation.
        std::exit(h && Exists(name.native) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status has a meaning just for a process that exited by itself, so that is checked
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists(name.native));
}

class AnotherUsersObject : public ::testing::TestWithParam<Scope> {};

// Refused, and not taken for one that nobody holds any more either.
TEST_P(AnotherUsersObject, IsRefusedEvenWhenOpenToAll) {
    // Giving a file to another user takes root's rights.
    if (::geteuid() != 0) GTEST_SKIP() << "making an object of another owner needs root";
    ShmName name(GetParam());
    int fd = ::shm_open(name.native.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    // The umask has cut the mode given to shm_open, for example to 0644 with mask 022; fchmod is
    // not subject to it. The object is then open to all, so the refusal must come from its owner.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ASSERT_EQ(::ftruncate(fd, 128), 0);
    ASSERT_EQ(::fchown(fd, 4242, 4242), 0);
    ::close(fd);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Refusing must not remove the object either.
    EXPECT_TRUE(Exists(name.native));
}

// The user's scope alone: a process's name taken by someone else is passed by and not refused,
// which the next test covers.
INSTANTIATE_TEST_SUITE_P(Scopes, AnotherUsersObject, ::testing::Values(Scope::User),
                         [](const auto&) { return "user"; });

// A process's name that another user holds (the object and the next of its
// sequence) is passed by: the mapping is made under the first free name,
// which an open of the process's name finds, and the other user's objects
// are left as they are.
TEST(SharedMemory, AProcessNameAnotherUserHoldsIsPassedBy) {
    if (::geteuid() != 0) GTEST_SKIP() << "making an object of another owner needs root";
    ShmName name(Scope::Process);
    // The plain name and ".1" are occupied, so the first free name is the one ending in ".2".
    const std::vector<std::string> taken = {name.native, name.native + ".1"};
    for (const std::string& object : taken) {
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchown(fd, 4242, 4242), 0);
        ::close(fd);
    }
    HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(StatOf(name.native + ".2").st_uid, ::geteuid());
    HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str());
    ASSERT_NE(opened, nullptr);
    auto* written = static_cast<char*>(MapViewOfFile(made, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* read = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_TRUE(written && read);
    std::strcpy(written, "one memory");
    // Text written through the created mapping is read through the opened one, which shows that
    // the open passed by the same two objects and reached the same memory.
    EXPECT_STREQ(read, "one memory");
    UnmapViewOfFile(written);
    UnmapViewOfFile(read);
    CloseHandle(opened);
    CloseHandle(made);
    EXPECT_FALSE(Exists(name.native + ".2")) << "the last handle removes its name";
    for (const std::string& object : taken) {
        // Both objects must still exist and still belong to the other user before the test clears
        // them away.
        EXPECT_EQ(StatOf(object).st_uid, 4242u);
        ::shm_unlink(object.c_str());
    }
}

// An object an earlier process of this id left under the process's name
// is taken over, also while another program's sweep of unheld objects
// holds it for a moment (here: a child that holds it for 100 ms).
TEST(SharedMemory, AProcessNameLeftByAKilledProcessIsTakenOverWhileASweepHoldsIt) {
    ShmName name(Scope::Process);
    // Stands for the leftover. This descriptor stays open but takes no lock.
    const int left = ::shm_open(name.native.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(left, 0);
    ASSERT_EQ(::ftruncate(left, 128), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t sweep = ::fork();
    ASSERT_GE(sweep, 0);
    if (sweep == 0) {
        // Opened afresh in the child: flock belongs to the open file description, so a lock
        // through the inherited descriptor would be shared with the parent and outlast the child.
        // This one ends with it.
        const int fd = ::shm_open(name.native.c_str(), O_RDONLY, 0);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        (void)!::write(ready[1], held ? "1" : "0", 1);
        ::usleep(100 * 1000);
        ::_exit(0);
    }
    char held = 0;
    // Blocks until the child has its lock, so the creation below starts while the object is held.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, '1');
    HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    EXPECT_NE(made, nullptr) << "error " << GetLastError();
    // Not ERROR_ALREADY_EXISTS: a leftover taken over counts as a new mapping.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    int status = 0;
    ::waitpid(sweep, &status, 0);
    ::close(left);
    ::close(ready[0]);
    ::close(ready[1]);
    if (made) {
        // StatOf gives zeros for a missing object, so a real inode number shows that the mapping
        // stands under the plain name.
        EXPECT_NE(StatOf(name.native).st_ino, 0u);
        CloseHandle(made);
    }
}

// Every object of the user's that killed processes left, whatever their
// ids, goes when the next process makes its own; the one it made stays, and
// so does one of a process that still runs (it may be about to lock it).
// Ids past the kernel's largest (2^22) are of no process.
TEST(SharedMemory, EveryLeftOverOfTheUserGoesWithTheNextCreation) {
    ShmName name(Scope::Process);
    const std::string stem = "/" + name.mapping + "." + std::to_string(::geteuid()) + ".";
    // The parent process is certain to be another one that is running. Its object carries no lock,
    // so the live id is what must spare it.
    const std::string live = stem + std::to_string(::getppid());
    const int liveFd = ::shm_open(live.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(liveFd, 0);
    ::close(liveFd);
    // 2^22 is 4194304, so these ids are beyond it. The last name has a sequence number as well,
    // the form used when the plain name was taken.
    const std::vector<std::string> left = {stem + "4194305", stem + "4194306", stem + "9999999", stem + "4194307.1"};
    for (const std::string& object : left) {
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << object;
        ::close(fd);
    }
    HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_NE(made, nullptr);
    for (const std::string& object : left) {
        // Unlinked after the check in either case, so a failure here leaves nothing behind for
        // later runs.
        EXPECT_FALSE(Exists(object)) << object;
        ::shm_unlink(object.c_str());
    }
    EXPECT_TRUE(Exists(name.native));
    EXPECT_TRUE(Exists(live)) << "a live process's object is left to it";
    ::shm_unlink(live.c_str());
    CloseHandle(made);
}

TEST(SharedMemory, AProcessNameIsThisProcesssOwn) {
    const std::string ids = std::to_string(::geteuid()) + "." + std::to_string(::getpid());
    // For user 1000 and process 500, N becomes "/N.1000.500".
    EXPECT_EQ(platform::SharedMemoryObjectName(PROCESS_MAPPING_PREFIX L"N"), "/N." + ids);
    // A prefix with nothing after it names no mapping, and a slash inside the name can't be part
    // of a POSIX object name; both give no name.
    for (const wchar_t* name : {PROCESS_MAPPING_PREFIX, PROCESS_MAPPING_PREFIX L"a/b"})
        EXPECT_EQ(platform::SharedMemoryObjectName(name), std::nullopt);
}

TEST(SharedMemory, OpenNeverCreates) {
    ShmName name;
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.wide.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Looks past the layer to make sure that the failed open left no object behind.
    int fd = ::shm_open(name.native.c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST(SharedMemory, BadHandlesAreRefused) {
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ShmName name;
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));  // already closed
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The value that asks CreateFileMappingW for memory without a file is not a handle that can be
    // closed.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(SharedMemory, ViewLargerThanTheMappingIsRefused) {
    ShmName name;
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 128, name.wide.c_str());
    ASSERT_NE(h, nullptr);
    // One byte more than the 128 of the mapping. Mapping works in whole pages and would not
    // object, so the size has to be checked against the object's own.
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 129), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

}  // namespace
