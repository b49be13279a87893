// The configuration file's check: what it says of the vid and pid texts read
// from a real file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigurationCheck.h"

namespace {

namespace fs = std::filesystem;

// Feeds pairs of vid and pid texts to ConfigurationProblem and compares the whole message, which
// is empty for a usable pair and otherwise starts with the file's path. The texts are passed in
// directly; the file in the temporary folder holds just the section header.
TEST(ConfigurationProblem, TakesOnlyFourLowerCaseHexadecimalDigitsForEachId) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qelvaro_config_XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const std::wstring path = (folder / "QelvaroConfig.ini").wstring();
    std::ofstream(folder / "QelvaroConfig.ini") << "[hidConnect]\n";
    // Beyond the form of the digits, the table fixes three rules: a long value is cut to 16
    // characters and "..." in the message (300 x's show as 16), missing ids have messages of their
    // own, and 0000 is refused although it is four valid digits.
    const struct {
        std::wstring vid;
        std::wstring pid;
        std::wstring problem;  // after "<path>: "; empty for none
    } cases[] = {
        {L"1a2b", L"3c4d", L""},
        {L"ffff", L"0001", L""},
        {L"0x1a2b", L"3c4d", L"vid=0x1a2b is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {L"1A2B", L"3c4d", L"vid=1A2B is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        // The profile reader keeps a ';' inside a value.
        {L"1a2b ; comment", L"3c4d",
         L"vid=1a2b ; comment is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {L"11a2b", L"3c4d", L"vid=11a2b is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {L"1a2", L"3c4d", L"vid=1a2 is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {L"1a2b", L"3C4D", L"pid=3C4D is not four lower-case hexadecimal digits (for example pid=3c4d)"},
        {L"1a2b", L"0", L"pid=0 is not four lower-case hexadecimal digits (for example pid=3c4d)"},
        {std::wstring(300, L'x'), L"3c4d",
         L"vid=xxxxxxxxxxxxxxxx... is not four lower-case hexadecimal digits (for example vid=1a2b)"},
        {L"1a2b", L"", L"no pid in [hidConnect]; add it, for example pid=3c4d"},
        {L"", L"", L"no vid and pid in [hidConnect]; add them, for example vid=1a2b and pid=3c4d under [hidConnect]"},
        {L"0000", L"3c4d",
         L"no valid vid and pid in [hidConnect] (hexadecimal IDs other than 0, for example vid=1a2b); no headset is "
         L"looked for"},
    };
    for (const auto& c : cases) {
        // A good pair must give a wholly empty text, without even the path.
        const std::wstring expected = c.problem.empty() ? L"" : path + L": " + c.problem;
        EXPECT_EQ(ConfigurationProblem(path, c.vid, c.pid), expected) << c.vid.size() << " " << c.pid.size();
    }
    fs::remove_all(folder);
}

}  // namespace
