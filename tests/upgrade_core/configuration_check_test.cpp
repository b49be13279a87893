// The configuration file's check: what it says of the vid and pid texts read
// from a real file by the program's reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Configuration.h"
#include "ConfigurationCheck.h"

namespace {

namespace fs = std::filesystem;

// A configuration file of these keys.
std::string Ini(const std::string& vid, const std::string& pid) {
    return "[hidConnect]\nvid=" + vid + "\npid=" + pid + "\n";
}

// The keys read by the program's own reader from a real file, then checked.
TEST(ConfigurationProblem, TakesOnlyFourLowerCaseHexadecimalDigitsForEachId) {
    char pattern[] = "/tmp/qelvaro_config_XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const std::wstring path = (folder / "QelvaroConfig.ini").wstring();
    // Comment lines past the reader's bound.
    const std::string padding(kConfigurationFileLimit, ';');
    const struct {
        std::string file;
        std::wstring problem;  // after "<path>: "; empty for none
    } cases[] = {
        {Ini("1a2b", "3c4d"), L""},
        {Ini("ffff", "0001"), L""},
        {Ini("0x1a2b", "3c4d"), L"vid=0x1a2b is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {Ini("1A2B", "3c4d"), L"vid=1A2B is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        // The profile reader keeps a ';' inside a value.
        {Ini("1a2b ; comment", "3c4d"),
         L"vid=1a2b ; comment is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {Ini("11a2b", "3c4d"), L"vid=11a2b is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {Ini("1a2", "3c4d"), L"vid=1a2 is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {Ini("1a2b", "3C4D"), L"pid=3C4D is not four lower-case hexadecimal digits (for example pid=3c4d)"},
        {Ini("1a2b", "0"), L"pid=0 is not four lower-case hexadecimal digits (for example pid=3c4d)"},
        {Ini(std::string(300, 'x'), "3c4d"),
         L"vid=xxxxxxxxxxxxxxxx... is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {Ini("1a2b", ""), L"no pid in [hidConnect]; add it, for example pid=3c4d"},
        {"[hidConnect]\n",
         L"no vid and pid in [hidConnect]; add them, for example vid=1a2b and pid=3c4d under [hidConnect]"},
        {Ini("0000", "3c4d"),
         L"no valid vid and pid in [hidConnect] (hexadecimal IDs other than 0, for example vid=1a2b); no headset is "
         L"looked for"},
        // A NUL ends the value's text: what follows it is never checked.
        {Ini(std::string("1a2b\0junk", 9), "3c4d"),
         L"vid holds a NUL byte, where its text stops unseen; write it without one, for example vid=1a2b"},
        {Ini("1a2b", std::string("3c4d\0", 5)),
         L"pid holds a NUL byte, where its text stops unseen; write it without one, for example pid=3c4d"},
        // Past the bound nothing is read: keys there would be missed, and
        // keys before it would hide the rest.
        {"[hidConnect]\n" + padding + "\nvid=1a2b\npid=3c4d\n",
         L"is 65568 bytes, more than the 65536 of a configuration file that are read (the rest is never looked at); "
         L"keep only [hidConnect] with vid and pid in it"},
        {Ini("1a2b", "3c4d") + padding,
         L"is 65567 bytes, more than the 65536 of a configuration file that are read (the rest is never looked at); "
         L"keep only [hidConnect] with vid and pid in it"},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "QelvaroConfig.ini", std::ios::binary | std::ios::trunc) << c.file;
        const std::wstring expected = c.problem.empty() ? L"" : path + L": " + c.problem;
        EXPECT_EQ(ConfigurationProblem(path, ReadConfiguredIds(path)), expected) << c.file.substr(0, 60);
    }
    fs::remove_all(folder);
}

// A second [hidConnect] is named (the file is used all the same), in any
// letter case and spacing the reader takes; one alone is not.
TEST(ConfigurationNotice, NamesASecondHidConnectSection) {
    char pattern[] = "/tmp/qelvaro_config_XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const std::wstring path = (folder / "QelvaroConfig.ini").wstring();
    const struct {
        std::string file;
        int sections;
    } cases[] = {
        {Ini("1a2b", "3c4d"), 1},
        {Ini("1a2b", "3c4d") + "[other]\nvid=dead\n", 1},
        {Ini("1a2b", "3c4d") + "\r\n  [ HIDCONNECT ]  \r\nvid=dead\n", 2},
        {Ini("1a2b", "3c4d") + Ini("dead", "beef") + "[hidconnect\n", 3},
        {"; [hidConnect]\n" + Ini("1a2b", "3c4d"), 1},
    };
    for (const auto& c : cases) {
        std::ofstream(folder / "QelvaroConfig.ini", std::ios::binary | std::ios::trunc) << c.file;
        const ConfiguredIds ids = ReadConfiguredIds(path);
        EXPECT_EQ(ids.sections, c.sections) << c.file;
        EXPECT_EQ(ids.vid, L"1a2b") << "the first one's key is read";
        const std::wstring expected =
            c.sections < 2 ? L""
                           : path + L": [hidConnect] is there " + std::to_wstring(c.sections) +
                                 L" times; each key is read from the first of them that has it, so a value in a "
                                 L"later one may go unused: keep one [hidConnect] with vid and pid in it";
        EXPECT_EQ(ConfigurationNotice(path, ids), expected) << c.file;
    }
    fs::remove_all(folder);
}

}  // namespace
