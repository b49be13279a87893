// The roots of trust as qelvaro-cli meets them, on the real stack: a
// program folder with a trusted key, a signed image and the simulated
// headset, one part of it left open to other users. As root the command
// refuses to run, with status 4 and one line naming the path and the fix;
// as another user (upgrade_tool_cli_trust_user_test) it warns once and
// upgrades all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "minisign.h"

namespace {

using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

// An owner that is neither root nor the test's user.
constexpr uid_t kStranger = 4242;

struct Case {
    const char* id;
    bool needsRoot;  // gives an entry to another user
    // Opens a part of the program folder, with its key in keys/maker.pub,
    // to others; base: the folder around it.
    std::function<void(const fs::path& program, const fs::path& base)> layout;
    std::string faultAt;  // relative to base; empty: nothing is wrong
    std::string fix;      // the command the line gives, before the path
    bool listUsesIt;      // list reads it (the program folder, the configuration)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

const Case kCases[] = {
    {"KeyFolderOpenToAll", false,
     [](const fs::path& program, const fs::path&) { ::chmod((program / "keys").c_str(), 0777); }, "program/keys",
     "chmod go-w", false},
    {"KeyFileWritableByItsGroup", false,
     [](const fs::path& program, const fs::path&) { ::chmod((program / "keys/maker.pub").c_str(), 0664); },
     "program/keys/maker.pub", "chmod go-w", false},
    {"ProgramFolderOfAnotherUser", true,
     [](const fs::path& program, const fs::path&) {
         EXPECT_EQ(::chown(program.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
     },
     "program", "chown root", true},
    {"KeyFolderLinkedToAFolderOpenToAll", false,
     [](const fs::path& program, const fs::path& base) {
         fs::rename(program / "keys", base / "shared-keys");
         ::chmod((base / "shared-keys").c_str(), 0777);
         fs::create_directory_symlink("../shared-keys", program / "keys");
     },
     "shared-keys", "chmod go-w", false},
    {"LibraryWritableByOthers", false,
     [](const fs::path& program, const fs::path&) { ::chmod((program / "libMurtelaHID.so").c_str(), 0757); },
     "program/libMurtelaHID.so", "chmod go-w", false},
    {"ConfigurationWritableByOthers", false,
     [](const fs::path& program, const fs::path&) { ::chmod((program / "QelvaroConfig.ini").c_str(), 0646); },
     "program/QelvaroConfig.ini", "chmod go-w", true},
    {"StickyFolderAboveIsFine", false, [](const fs::path&, const fs::path& base) { ::chmod(base.c_str(), 01777); }, "",
     "", false},
    {"ConfigurationLinkedToAFolderOfItsOwn", false,
     [](const fs::path& program, const fs::path& base) {
         fs::create_directories(base / "etc/qelvaro");
         fs::rename(program / "QelvaroConfig.ini", base / "etc/qelvaro/QelvaroConfig.ini");
         fs::create_symlink("../etc/qelvaro/QelvaroConfig.ini", program / "QelvaroConfig.ini");
     },
     "", "", false},
};

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class UntrustedRoots : public ::testing::TestWithParam<Case> {
protected:
    TestBed bed;
    CliProgramFolder folder;
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 3);
    fs::path base = folder.path().parent_path();

    void SetUp() override {
        const fs::path made = base / "made-keys";
        fs::create_directories(made);
        const KeyPair maker = MakeKeyPair(made, "maker");
        ASSERT_EQ(maker.id.size(), 16u);
        fs::create_directories(folder.path() / "keys");
        fs::copy_file(maker.pub, folder.path() / "keys/maker.pub");
        folder.WriteFile("Model 7.bin", image);
        ASSERT_TRUE(SignImage(maker, folder.path() / "Model 7.bin", "product=\"Model 7\" id=1a2b:3c4d version=0101"));
        fs::remove_all(made);
    }
};

TEST_P(UntrustedRoots, RootRefusesWhatAnotherUserCanChangeAndAnyoneElseIsWarned) {
    const Case& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root gives the program folder to another user";
    c.layout(folder.path(), base);
    const bool refused = ::geteuid() == 0 && !c.faultAt.empty();
    const std::string at = (base / c.faultAt).string();
    const std::string fix = c.fix + " " + at + "\"";
    CliStart start;
    start.environment = {"XDG_STATE_HOME=" + (base / "state").string()};

    // The station, before any headset is plugged in: refused at once, or
    // waiting once it warned.
    {
        CliProcess station(folder.cli(), {"station"}, start);
        const bool waiting =
            station.ReadUntil([&] { return station.out().find("waiting for headsets") != std::string::npos; });
        EXPECT_EQ(waiting, !refused) << station.out() << station.err();
        if (waiting) station.Signal(SIGTERM);
        const int stationStatus = station.Wait();
        if (refused) EXPECT_EQ(stationStatus, 4) << station.err();
        EXPECT_EQ(Count(station.err(), fix), c.faultAt.empty() ? 0 : 1) << station.err();
    }

    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade", "--verify-timeout", "10"}, start);
    const int status = cli.Wait();
    if (c.faultAt.empty()) {
        EXPECT_EQ(status, 0) << cli.out() << cli.err();
        EXPECT_EQ(cli.err().find("warning"), std::string::npos) << cli.err();
    } else if (refused) {
        EXPECT_EQ(status, 4) << cli.err();
        // One line: the root, the path at fault, what to run.
        EXPECT_EQ(Count(cli.err(), "\n"), 1) << cli.err();
        EXPECT_EQ(cli.err().rfind("qelvaro-cli: the ", 0), 0u) << cli.err();
        EXPECT_EQ(Count(cli.err(), at + " is "), 1) << cli.err();
        EXPECT_EQ(Count(cli.err(), "as root, qelvaro uses nothing that another user can change: run \"" + fix), 1)
            << cli.err();
        EXPECT_TRUE(headset.received(0).empty()) << "nothing, not even a session start, reaches the headset";
    } else {
        EXPECT_EQ(status, 0) << cli.out() << cli.err();
        EXPECT_EQ(Count(cli.err(), "qelvaro-cli: warning: "), 1) << cli.err();
        EXPECT_EQ(Count(cli.err(), fix), 1) << cli.err();
    }
    if (!refused) EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));

    // list reads the configuration alone: only its roots count there.
    CliProcess list(folder.cli(), {"list"}, start);
    const bool listed = !c.listUsesIt || c.faultAt.empty();
    EXPECT_EQ(list.Wait(), listed || !refused ? 0 : 4) << list.err();
    EXPECT_EQ(Count(list.err(), fix), listed ? 0 : 1) << list.err();
}

INSTANTIATE_TEST_SUITE_P(CliTrust, UntrustedRoots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
