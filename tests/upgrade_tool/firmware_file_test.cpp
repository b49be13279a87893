// The firmware file's name and the test that it exists, on real files.
// Runs in the C locale, whose code set (ASCII) cannot carry every name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FirmwareFile.h"

namespace {

namespace fs = std::filesystem;

TEST(FirmwareFilePath, IsTheProductStringWithBinInTheFolder) {
    const struct {
        std::wstring product;
        std::wstring path;
    } cases[] = {
        {L"Model 7", L"/opt/q/Model 7.bin"},
        {L"- - - - - - - - -", L"/opt/q/- - - - - - - - -.bin"},
        {L"...", L"/opt/q/....bin"},
        {L"x..y", L"/opt/q/x..y.bin"},
        // Names that would leave the folder, or name no file of it.
        {L"", L""},
        {L".", L""},
        {L"..", L""},
        {L"../Model 7", L""},
        {L"sub/Model 7", L""},
        {L"/etc/passwd", L""},
        {L"sub\\Model 7", L""},
        {std::wstring(L"Model 7\0/x", 10), L""},
    };
    for (const auto& c : cases) EXPECT_EQ(FirmwareFilePath(L"/opt/q/", c.product), c.path) << c.product.size();
    EXPECT_EQ(FirmwareFilePath(L"", L"Model 7"), L"") << "no folder, no file";
}

class FirmwareFileExists : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_fw_XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::wstring Make(const std::string& name) {
        std::ofstream(folder_ / name) << "image";
        return (folder_ / name).wstring();
    }
    std::wstring PathOf(const std::string& name) { return (folder_ / name).wstring(); }

    fs::path folder_;
};

TEST_F(FirmwareFileExists, FindsARegularFileByItsExactName) {
    EXPECT_TRUE(::FirmwareFileExists(Make("Model 7.bin")));
    EXPECT_FALSE(::FirmwareFileExists(PathOf("model 7.bin")));
    EXPECT_FALSE(::FirmwareFileExists(PathOf("Model 7.BIN")));
    EXPECT_FALSE(::FirmwareFileExists(PathOf("Model7.bin")));
    EXPECT_FALSE(::FirmwareFileExists(PathOf("*.bin"))) << "no wildcards";
    EXPECT_FALSE(::FirmwareFileExists(L""));
    fs::create_directory(folder_ / "Folder.bin");
    EXPECT_FALSE(::FirmwareFileExists(PathOf("Folder.bin")));
}

// Only an image worth sending counts: a regular file (also through a link)
// that this user can read and that holds bytes. A FIFO is looked at without
// blocking.
TEST_F(FirmwareFileExists, OnlyAReadableNonEmptyRegularFileCounts) {
    std::ofstream(folder_ / "empty") << "";
    Make("image");
    Make("unreadable");
    fs::permissions(folder_ / "unreadable", fs::perms::none);
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* linkTo;  // or null: the file itself
        bool counts;
    } cases[] = {
        {"empty", nullptr, false},
        {"fifo", nullptr, false},
        {"link to image", "image", true},
        {"link to empty", "empty", false},
        {"link to fifo", "fifo", false},
        {"dangling link", "gone", false},
        {"link to a device", "/dev/null", false},
    };
    for (const auto& c : cases) {
        if (c.linkTo) fs::create_symlink(c.linkTo, folder_ / c.name);
        EXPECT_EQ(::FirmwareFileExists(PathOf(c.name)), c.counts) << c.name;
    }
    // Root reads every file, so only another user meets an unreadable one.
    if (::geteuid() != 0) {
        EXPECT_FALSE(::FirmwareFileExists(PathOf("unreadable")));
    }
}

TEST_F(FirmwareFileExists, APathOfMoreThan259CharactersIsNotFound) {
    const std::size_t folderPart = folder_.string().size() + 1;
    const std::wstring longest = Make(std::string(259 - folderPart - 4, 'm') + ".bin");
    const std::wstring tooLong = Make(std::string(260 - folderPart - 4, 'm') + ".bin");
    ASSERT_EQ(longest.size(), 259u);
    ASSERT_EQ(tooLong.size(), 260u);
    EXPECT_TRUE(::FirmwareFileExists(longest));
    EXPECT_FALSE(::FirmwareFileExists(tooLong));
}

TEST_F(FirmwareFileExists, ANameTheCodePageCannotCarryIsNotFound) {
    // The library would be handed "Mod l 7.bin" (blank for the è): another
    // file, never used.
    Make("Mod l 7.bin");
    EXPECT_FALSE(::FirmwareFileExists(PathOf("Mod") + L"\u00E8" + L"l 7.bin"));
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
