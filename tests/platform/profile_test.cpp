// The profile (INI) reader follows the Windows reader's rules.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

// Runs one profile lookup for each table entry and compares both the text and the returned length.
// MakeFile turns the entry's file field into a real file, a FIFO, a folder or nothing at path_,
// the test body reads from that path, and TearDown removes it again. The locale is set before each
// read, since one entry has text in the locale's code set. A new rule needs just a new entry in
// the table.
struct ProfileCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* what;
    std::string file;  // bytes of the file; or kNoFile, kFifo, kFolder for no file, a FIFO, a folder
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultValue;
    // The size told to the reader, terminator included; it must not exceed the test's buffer of
    // 512.
    DWORD size;
    std::wstring expected;
};
// GoogleTest finds this by argument type and prints the short name in place of the whole entry.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.what; }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// MakeFile compares the file field with these three markers, so no entry can have a file with
// exactly such contents.
const std::string kNoFile = "<none>";
const std::string kFifo = "<fifo>";
const std::string kFolder = "<folder>";

const std::string kConfig = "[hidConnect]\nvid=1a2b\npid=3c4d\n";

class ProfileReader : public ::testing::TestWithParam<ProfileCase> {
protected:
    // Without a UTF-8 locale the bytes C3 A8 in the Mod\xC3\xA8le entry would not decode to the
    // one character expected.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    // The process id keeps test programs that run at the same time off each other's file.
    std::string path_ = ::testing::TempDir() + "profile_" + std::to_string(::getpid()) + ".ini";
    // std::remove also takes away a FIFO or an empty folder; where no file was made its failure is
    // of no interest.
    void TearDown() override { std::remove(path_.c_str()); }
    void MakeFile(const std::string& file) {
        if (file == kFifo)
            ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);  // no writer: an open that blocks never returns
        else if (file == kFolder)
            ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
        else if (file != kNoFile)
            std::ofstream(path_, std::ios::binary) << file;
    }
};

TEST_P(ProfileReader, ReadsAsWindowsDoes) {
    const ProfileCase& c = GetParam();
    MakeFile(c.file);
    std::wstring widePath(path_.begin(), path_.end());
    wchar_t buffer[512];
    // The filler makes sure that a terminator found later was written by the call and was not
    // there before.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    DWORD n = GetPrivateProfileStringW(c.section, c.key, c.defaultValue, buffer, c.size, widePath.c_str());
    EXPECT_EQ(std::wstring(buffer), c.expected);
    // The count leaves out the terminator, so an empty result gives 0.
    EXPECT_EQ(n, c.expected.size());
}

// A buffer of 260 less its terminator: what is left of the 300 characters in the long value.
const std::wstring k259(259, L'x');

// The two 64 KiB entries lie on either side of 65536 bytes: 13 for the section line, 65000 of
// filler and 7 for the rest make 65020, while with 66000 the key starts at offset 66014. The
// UTF-16 entry states its length of 18 because its zero bytes would otherwise end the string
// early. The default "none" loses its trailing blanks, but an empty value does not fall back to
// the default.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileReader,
    ::testing::Values(
        ProfileCase{"plain", kConfig, L"hidConnect", L"pid", L"", 260, L"3c4d"},
        ProfileCase{"names_ignore_case", "[HIDCONNECT]\nViD=1a2b\n", L"hidConnect", L"vid", L"", 260, L"1a2b"},
        ProfileCase{"value_trimmed", "[hidConnect]\n  vid  =  \t1a2b \t\n", L"hidConnect", L"vid", L"", 260, L"1a2b"},
        ProfileCase{"quotes_dropped", "[hidConnect]\nvid=\"1a2b\"\n", L"hidConnect", L"vid", L"", 260, L"1a2b"},
        ProfileCase{"missing_key_gives_default", kConfig, L"hidConnect", L"serial", L"none  ", 260, L"none"},
        ProfileCase{"missing_section_gives_default", kConfig, L"other", L"vid", L"", 260, L""},
        ProfileCase{"missing_file_gives_default", kNoFile, L"hidConnect", L"vid", L"dflt", 260, L"dflt"},
        ProfileCase{"fifo_gives_default_without_blocking", kFifo, L"hidConnect", L"vid", L"dflt", 260, L"dflt"},
        ProfileCase{"folder_gives_default", kFolder, L"hidConnect", L"vid", L"dflt", 260, L"dflt"},
        ProfileCase{"key_within_64_KiB_found", "[hidConnect]\n" + Repeat(';', 65000) + "\nvid=1\n", L"hidConnect",
                    L"vid", L"d", 260, L"1"},
        ProfileCase{"key_beyond_64_KiB_not_read", "[hidConnect]\n" + Repeat(';', 66000) + "\nvid=1\n", L"hidConnect",
                    L"vid", L"d", 260, L"d"},
        ProfileCase{"key_of_another_section_not_taken", "[other]\nvid=9\n[hidConnect]\npid=1\n", L"hidConnect", L"vid",
                    L"", 260, L""},
        ProfileCase{"first_of_two_wins", "[hidConnect]\nvid=1\nvid=2\n[hidconnect]\nvid=3\n", L"hidConnect", L"vid",
                    L"", 260, L"1"},
        ProfileCase{"empty_value_is_not_missing", "[hidConnect]\nvid=\n", L"hidConnect", L"vid", L"d", 260, L""},
        ProfileCase{"long_value_cut_to_buffer", "[hidConnect]\nvid=" + Repeat('x', 300) + "\npid=7\n", L"hidConnect",
                    L"vid", L"", 260, k259},
        ProfileCase{"long_line_does_not_spill", "[hidConnect]\nvid=" + Repeat('x', 300) + "\npid=7\n", L"hidConnect",
                    L"pid", L"", 260, L"7"},
        ProfileCase{"semicolon_inside_value_kept", "[hidConnect]\nvid=1a2b ; note\n", L"hidConnect", L"vid", L"", 260,
                    L"1a2b ; note"},
        ProfileCase{"indented_key_is_a_key", "[hidConnect]\nvid=1\n  pid=2\n", L"hidConnect", L"pid", L"", 260, L"2"},
        ProfileCase{"comment_lines_skipped", "; vid=9\n[hidConnect]\n;vid=8\nvid=1\n", L"hidConnect", L"vid", L"", 260,
                    L"1"},
        ProfileCase{"crlf_line_ends", "[hidConnect]\r\nvid=1a2b\r\npid=3c4d\r\n", L"hidConnect", L"vid", L"", 260,
                    L"1a2b"},
        ProfileCase{"crlf_value_has_no_carriage_return", "[hidConnect]\r\nvid=\"1a2b\"\r\n", L"hidConnect", L"vid", L"",
                    260, L"1a2b"},
        ProfileCase{"utf16_byte_order_mark", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\xE8\0\n\0", 18), L"S", L"K", L"",
                    260, L"\u00e8"},
        ProfileCase{"utf8_byte_order_mark", "\xEF\xBB\xBF[hidConnect]\nvid=1a2b\n", L"hidConnect", L"vid", L"", 260,
                    L"1a2b"},
        ProfileCase{"text_in_locale_code_set", "[hidConnect]\nname=Mod\xC3\xA8le\n", L"hidConnect", L"name", L"", 260,
                    L"Mod\u00e8le"},
        ProfileCase{"buffer_of_one_holds_only_the_terminator", kConfig, L"hidConnect", L"vid", L"", 1, L""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
