// The rule for the roots of trust on real folders, files and links: each
// case lays out a small tree under a folder of its own in /tmp and asks
// for one path's fault, for the effective user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "TrustRoots.h"

namespace {

namespace fs = std::filesystem;

// An owner that is neither root nor the test's user.
constexpr uid_t kStranger = 4242;

// chmod sets the mode after the making, because the mode a folder is made with is cut by the
// umask. Only the last folder of the path gets it: for program/keys with 0777, keys is opened to
// all, while a program made on the way keeps what the umask leaves, 0755 under 022.
void Folder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

// The folder must already be there, since a stream makes none. The unnamed stream is closed at the
// end of its statement, so the file exists when chmod runs.
void File(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "x\n";
    ::chmod(path.c_str(), mode);
}

struct Case {
    const char* id;
    bool needsRoot;  // gives an entry to another user
    // Lays out the tree in base; the path asked about, relative to base.
    std::function<std::string(const fs::path& base)> layout;
    std::string faultAt;  // relative to base; empty: sound
    std::string reason;   // "<gid>": the test's group
    std::string fix;      // the command, "<at>": the path at fault
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

const Case kCases[] = {
    {"SoundFolderAndFile", false,
     [](const fs::path& base) {
         Folder(base / "program", 0755);
         File(base / "program/QelvaroConfig.ini", 0644);
         return "program/QelvaroConfig.ini";
     },
     "", "", ""},
    {"FolderOpenToAll", false,
     [](const fs::path& base) {
         Folder(base / "program/keys", 0777);
         // The slash at the end must not reach the report: the fault is expected at program/keys,
         // without it.
         return "program/keys/";
     },
     "program/keys", "writable by others", "chmod go-w <at>"},
    {"FileWritableByItsGroup", false,
     [](const fs::path& base) {
         Folder(base / "keys", 0755);
         File(base / "keys/maker.pub", 0664);
         return "keys/maker.pub";
     },
     "keys/maker.pub", "writable by group <gid>", "chmod go-w <at>"},
    {"FolderAboveOfAnotherUser", true,
     [](const fs::path& base) {
         Folder(base / "program", 0755);
         File(base / "program/libMurtelaHID.so", 0644);
         // A group of -1 leaves the group as it is. Only the folder changes hands, so the file
         // asked about is sound in itself and the fault has to come from the folder above.
         EXPECT_EQ(::chown((base / "program").c_str(), kStranger, static_cast<gid_t>(-1)), 0);
         return "program/libMurtelaHID.so";
     },
     "program", "owned by uid 4242", "chown root <at>"},
    {"FolderAboveOpenToAll", false,
     [](const fs::path& base) {
         Folder(base / "open/program", 0755);
         ::chmod((base / "open").c_str(), 0777);
         return "open/program";
     },
     "open", "writable by others", "chmod go-w <at>"},
    {"StickyFolderAboveIsFine", false,
     [](const fs::path& base) {
         // In a sticky folder only an entry's owner, the folder's owner or root may rename or
         // remove the entry, so no other user can put something else in program's place.
         Folder(base / "shared/program", 0755);
         ::chmod((base / "shared").c_str(), 01777);
         return "shared/program";
     },
     "", "", ""},
    {"StickyRootItselfIsNot", false,
     [](const fs::path& base) {
         // The sticky bit does not stop others from adding files, and in the folder asked about an
         // added file counts. So the 01777 that passes above a root is a fault on the root.
         Folder(base / "keys", 01777);
         return "keys";
     },
     "keys", "writable by others", "chmod go-w <at>"},
    {"LinkToAnOpenFolder", false,
     [](const fs::path& base) {
         Folder(base / "program", 0755);
         Folder(base / "elsewhere/keys", 0777);
         // A relative target is read from the link's own folder, so this leads to
         // base/elsewhere/keys; the fault is expected there, not at the link's name.
         fs::create_directory_symlink("../elsewhere/keys", base / "program/keys");
         return "program/keys/";
     },
     "elsewhere/keys", "writable by others", "chmod go-w <at>"},
    {"LinkIntoAnOpenFolder", false,
     [](const fs::path& base) {
         Folder(base / "program", 0755);
         Folder(base / "drop", 0777);
         File(base / "drop/QelvaroConfig.ini", 0644);
         fs::create_symlink(base / "drop/QelvaroConfig.ini", base / "program/QelvaroConfig.ini");
         return "program/QelvaroConfig.ini";
     },
     "drop", "writable by others", "chmod go-w <at>"},
    {"FolderReachedThroughALinkInAnOpenFolder", false,
     [](const fs::path& base) {
         Folder(base / "open", 0777);
         Folder(base / "program", 0755);
         fs::create_directory_symlink(base / "program", base / "open/link");
         // There is no keys in program, yet a fault is expected: anyone can replace the link on
         // the way, whatever it leads to now.
         return "open/link/keys";
     },
     "open", "writable by others", "chmod go-w <at>"},
    {"LinkOfAnotherUserInAStickyFolder", true,
     [](const fs::path& base) {
         Folder(base / "shared", 01777);
         Folder(base / "program", 0755);
         fs::create_directory_symlink(base / "program", base / "shared/program");
         // lchown changes the link itself, where chown would follow it and give program away; the
         // expected fix has -h for the same reason.
         EXPECT_EQ(::lchown((base / "shared/program").c_str(), kStranger, static_cast<gid_t>(-1)), 0);
         return "shared/program";
     },
     "shared/program", "a link owned by uid 4242", "chown -h root <at>"},
    {"ConfigurationLinkedToASoundFolder", false,
     [](const fs::path& base) {
         Folder(base / "etc/qelvaro", 0755);
         File(base / "etc/qelvaro/QelvaroConfig.ini", 0644);
         Folder(base / "program", 0755);
         fs::create_symlink("../etc/qelvaro/QelvaroConfig.ini", base / "program/QelvaroConfig.ini");
         return "program/QelvaroConfig.ini";
     },
     "", "", ""},
    {"LinkUpAndOverAnOpenFolder", false,
     [](const fs::path& base) {
         Folder(base / "open/inner", 0755);
         ::chmod((base / "open").c_str(), 0777);
         Folder(base / "program", 0755);
         fs::create_directory_symlink(base / "open/inner", base / "program/up");
         // The link is followed before the two dots are applied: up leads to open/inner, its
         // parent is open, and inner is found there. Shortening the text to program/inner first
         // would name nothing and pass over open.
         return "program/up/../inner";
     },
     "open", "writable by others", "chmod go-w <at>"},
    {"NothingThereIsNothingToTrust", false,
     [](const fs::path& base) {
         Folder(base / "program", 0755);
         return "program/keys/maker.pub";
     },
     "", "", ""},
    // The layout of a race: the name leads, through root's own link, into a
    // folder anyone may write, where a user may put (and take away) a
    // folder of their own at any moment.
    {"LibraryLinkedIntoAStickyFolderWhereNothingIsYet", false,
     [](const fs::path& base) {
         Folder(base / "shared", 01777);
         Folder(base / "program", 0755);
         // A link can be made before its target exists. No fault is expected here; what keeps the
         // name from use is the Missing state, which the test demands when stat finds nothing.
         fs::create_symlink(base / "shared/q/libMurtelaHID.so", base / "program/libMurtelaHID.so");
         return "program/libMurtelaHID.so";
     },
     "", "", ""},
    {"LibraryLinkedIntoAStickyFolderWhereAnotherUserPutAFolder", true,
     [](const fs::path& base) {
         Folder(base / "shared/q", 0755);
         ::chmod((base / "shared").c_str(), 01777);
         File(base / "shared/q/libMurtelaHID.so", 0644);
         // The sticky bit clears shared but not q, whose owner can change what lies in it,
         // although the library file stays the test user's.
         EXPECT_EQ(::chown((base / "shared/q").c_str(), kStranger, static_cast<gid_t>(-1)), 0);
         Folder(base / "program", 0755);
         fs::create_symlink(base / "shared/q/libMurtelaHID.so", base / "program/libMurtelaHID.so");
         return "program/libMurtelaHID.so";
     },
     "shared/q", "owned by uid 4242", "chown root <at>"},
    {"NameWithASpaceIsQuotedInTheFix", false,
     [](const fs::path& base) {
         Folder(base / "my keys", 0777);
         return "my keys";
     },
     "my keys", "writable by others", "chmod go-w '<at>'"},
};

// Each mark is replaced until none is left, so a value must not contain its own mark, or the
// search would not end. With group 1000, "writable by group <gid>" becomes "writable by group
// 1000".
std::string Filled(std::string text, const std::string& at) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"<at>", at}, {"<gid>", std::to_string(::getegid())}})
        for (std::size_t where; (where = text.find(mark)) != std::string::npos;)
            text.replace(where, mark.size(), value);
    return text;
}

class TrustRoots : public ::testing::TestWithParam<Case> {
protected:
    // mkdtemp writes the folder's name over the six X's, so the pattern has to be a writable
    // array. /tmp lies above every case, so the sound cases need it to pass the rule as well.
    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_trust_XXXXXX";
        base_ = ::mkdtemp(pattern);
        ::chmod(base_.c_str(), 0755);
    }
    void TearDown() override {
        // Folders that are sticky or another's are removed as root removes them.
        fs::remove_all(base_);
    }
    fs::path base_;
};

// The root opened is the file or folder the path leads to now, looked at
// through its descriptor; a path that leads nowhere opens nothing.
TEST_P(TrustRoots, APathIsSoundOnlyWhenNoOtherUserCanChangeItOrWhatLeadsToIt) {
    const Case& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root gives an entry to another user";
    // layout builds the tree and names the path in one call. Joining does not tidy the text, so a
    // slash at the end or two dots reach the code under test.
    const std::string asked = (base_ / c.layout(base_)).string();
    // The fault and the opening are separate answers: a path at fault is still opened if something
    // is there, and a missing one can still have a fault.
    const OpenedRoot root = OpenTrustRoot(asked, ::geteuid());
    const std::optional<TrustFault>& fault = root.fault;
    EXPECT_EQ(TrustFaultOf(asked, ::geteuid()).has_value(), fault.has_value());
    struct stat named {};
    // stat follows links, so a link to nothing counts as nothing there.
    if (::stat(asked.c_str(), &named) != 0) {
        EXPECT_EQ(root.state, OpenedRoot::State::Missing) << "nothing is there, so nothing may be used";
        EXPECT_FALSE(root.fd.Valid());
    } else {
        ASSERT_TRUE(root.Opened()) << asked << ": " << std::strerror(root.error);
        EXPECT_EQ(root.status.st_ino, named.st_ino);
        const FileDescriptor used = root.OpenForReading();
        struct stat through {};
        ASSERT_TRUE(used.Valid()) << std::strerror(errno);
        ASSERT_EQ(::fstat(used.Get(), &through), 0);
        EXPECT_EQ(through.st_ino, named.st_ino);
    }
    if (c.faultAt.empty()) {
        // The message is built only when the check fails, which is when fault holds a value to
        // read.
        EXPECT_FALSE(fault) << fault->path << " " << fault->reason;
        return;
    }
    ASSERT_TRUE(fault) << asked;
    const std::string at = (base_ / c.faultAt).string();
    EXPECT_EQ(fault->path, at);
    EXPECT_EQ(fault->reason, Filled(c.reason, at));
    EXPECT_EQ(fault->fix, Filled(c.fix, at));
}

// The ids become test names, so each must be unique and made of letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Layouts, TrustRoots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

// Root owns what no user may change; whoever else runs the program trusts
// root's files and its own, and no other user's.
TEST(TrustRootsOwners, RootAndTheEffectiveUserAreTrustedAndNoOneElse) {
    char pattern[] = "/tmp/qelvaro_trust_XXXXXX";
    const fs::path base = ::mkdtemp(pattern);
    ::chmod(base.c_str(), 0755);
    const uid_t me = ::geteuid();
    EXPECT_FALSE(TrustFaultOf("/usr", me));
    EXPECT_FALSE(TrustFaultOf(base.string(), me));
    // The process does not become this user, it only asks as one. User 1000 asks as 1001 and
    // expects "owned by uid 1000"; root asks as 4242, for whom root's folder is no fault.
    const uid_t other = me == 0 ? kStranger : me + 1;
    const std::optional<TrustFault> fault = TrustFaultOf(base.string(), other);
    if (me == 0) {
        EXPECT_FALSE(fault) << "root's own folder is trusted by every user";
    } else {
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->path, base.string());
        EXPECT_EQ(fault->reason, "owned by uid " + std::to_string(me));
    }
    fs::remove_all(base);
}

}  // namespace
