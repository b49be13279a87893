// The firmware file's name and what the check makes of what is there, on
// real files. Runs in the C locale, whose code set (ASCII) holds no accented
// letter: file names are UTF-8 whatever the locale.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileName.h"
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

// The kernel's bytes and wide text, both ways: UTF-8, and a byte that is no
// UTF-8 carried as U+DC00 + byte.
TEST(FileName, IsUtf8AndGivesEveryNameItsOwnBytesBack) {
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"Model 7.bin", L"Model 7.bin"},
        {"Mod\xC3\xA8l 7.bin", L"Mod\u00E8l 7.bin"},
        {"\xE8\x80\xB3\xF0\x9F\x8E\xA7", L"\u8033\U0001F3A7"},
        {"Mod\xE8l", L"Mod\xDCE8l"},              // Latin-1
        {"\xC0\xAF", L"\xDCC0\xDCAF"},            // overlong '/'
        {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},  // a surrogate's bytes
        {"\xE8\x80", L"\xDCE8\xDC80"},            // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideFileName(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(FileNameBytes(c.wide), c.bytes) << c.bytes;
    }
    EXPECT_EQ(FileNameBytes(std::wstring(L"a\0b", 3)), std::nullopt);
    EXPECT_EQ(FileNameBytes(L"\xD800"), std::nullopt);
}

class OpenFirmwareImage : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qelvaro_fw_XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // name: UTF-8 bytes
    std::wstring Make(const std::string& name, const std::string& content = "image") {
        std::ofstream(folder_ / name) << content;
        return PathOf(name);
    }
    std::wstring PathOf(const std::string& name) { return WideFileName((folder_ / name).string()); }

    fs::path folder_;
};

using State = FirmwareCheck::State;

// Only an image worth sending is usable: a regular file (also through a
// link) that this user can read, that holds bytes and that the library can
// send whole. What is there but cannot be sent is named with its problem. A
// FIFO is looked at without blocking.
TEST_F(OpenFirmwareImage, TellsAMissingFileFromOneThatCannotBeSent) {
    Make("Model 7.bin");
    Make("empty", "");
    fs::create_directory(folder_ / "Folder.bin");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    // Sparse: no disk space taken.
    Make("largest");
    fs::resize_file(folder_ / "largest", kLargestImage);
    Make("too large");
    fs::resize_file(folder_ / "too large", kLargestImage + 1);
    const struct {
        const char* name;
        const char* linkTo;  // or null: the file itself
        State state;
        std::string problem;  // after the path
    } cases[] = {
        {"Model 7.bin", nullptr, State::Usable, ""},
        {"model 7.bin", nullptr, State::Missing, ""},
        {"Model 7.BIN", nullptr, State::Missing, ""},
        {"*.bin", nullptr, State::Missing, ""},
        {"Folder.bin", nullptr, State::Unusable, " is not a regular file"},
        {"empty", nullptr, State::Unusable, " is empty"},
        {"fifo", nullptr, State::Unusable, " is not a regular file"},
        {"largest", nullptr, State::Usable, ""},
        {"too large", nullptr, State::Unusable,
         " is larger than the library can send (" + std::to_string(kLargestImage + 1) + " bytes)"},
        {"link to image", "Model 7.bin", State::Usable, ""},
        {"link to empty", "empty", State::Unusable, " is empty"},
        {"link to a device", "/dev/null", State::Unusable, " is not a regular file"},
        {"dangling link", "gone", State::Missing, ""},
    };
    for (const auto& c : cases) {
        if (c.linkTo) fs::create_symlink(c.linkTo, folder_ / c.name);
        const FirmwareCheck check = ::OpenFirmwareImage(PathOf(c.name)).check;
        EXPECT_EQ(check.state, c.state) << c.name;
        EXPECT_EQ(check.problem, c.problem.empty() ? L"" : PathOf(c.name) + WideFileName(c.problem)) << c.name;
    }
    EXPECT_EQ(::OpenFirmwareImage(L"").check.state, State::Missing);
    EXPECT_EQ(::OpenFirmwareImage(PathOf("Model 7.bin")).check.size, 5);
    // Root reads every file, so only another user meets an unreadable one.
    if (::geteuid() != 0) {
        Make("unreadable");
        fs::permissions(folder_ / "unreadable", fs::perms::none);
        const FirmwareCheck check = ::OpenFirmwareImage(PathOf("unreadable")).check;
        EXPECT_EQ(check.state, State::Unusable);
        EXPECT_EQ(check.problem, PathOf("unreadable") + L": permission denied");
    }
}

// Names are the kernel's bytes: an accented product string finds its file
// under any locale, and so does a folder whose name is no UTF-8.
TEST_F(OpenFirmwareImage, FindsNamesTheLocaleCannotHold) {
    ASSERT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C");
    Make("Mod\xC3\xA8l 7.bin");
    EXPECT_EQ(::OpenFirmwareImage(PathOf("Mod") + L"\u00E8" + L"l 7.bin").check.state, State::Usable);
    fs::create_directory(folder_ / "Ordner \xE9");
    Make("Ordner \xE9/Model 7.bin");
    EXPECT_EQ(::OpenFirmwareImage(PathOf("Ordner \xE9/Model 7.bin")).check.state, State::Usable);
}

// The path's one limit is the system's.
TEST_F(OpenFirmwareImage, FindsAnImageByAPathAsLongAsTheSystemAllows) {
    fs::path folder = folder_;
    while (PATH_MAX - 1 - folder.string().size() > 250) {
        folder /= std::string(200, 'f');
        fs::create_directory(folder);
    }
    const std::string longest = (folder / std::string(PATH_MAX - 2 - folder.string().size(), 'm')).string();
    ASSERT_EQ(longest.size(), PATH_MAX - 1u);
    std::ofstream(longest) << "image";
    EXPECT_EQ(::OpenFirmwareImage(WideFileName(longest)).check.state, State::Usable);
    EXPECT_EQ(::OpenFirmwareImage(WideFileName(longest + "m")).check.state, State::Missing);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
