// qelvaro-cli on the real stack: the command started as a program of its
// own beside the simulated headset, with the real library from its folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "HistoryDatabase.h"
#include "HeadsetListing.h"
#include "UpgradeLock.h"
#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "own_folder.h"

namespace {

using headset_sim::Answer;
using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::Result;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

// A prefix test: rfind with position 0 can match only at the start of the line, so text further
// along does not count. It looks at what has been read so far, which lets tests call it inside a
// ReadUntil condition as well as after Wait.
bool HasLine(const CliProcess& cli, const std::string& start) {
    const auto lines = cli.OutLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// GoogleTest builds a new fixture for each test, so no test sees another's files or headsets. The
// bed is declared first and outlives the body of the test: headsets made there are gone before the
// bed is. A test plugs in headsets by creating them, runs the command with CliProcess, and then
// compares its output and status with what the simulated headset recorded.
class Cli : public ::testing::Test {
protected:
    TestBed bed;
    CliProgramFolder folder;
    // 2525 bytes, on purpose not a multiple of 63: 40 full blocks and 5 bytes over. The tests
    // therefore cover an incomplete last block, and they accept up to 62 bytes after the image in
    // what the headset received.
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 1);

    // The name has to be the product string of the headset plus ".bin", since the command looks
    // for the image under that name. A test that leaves this call out tests the case of no
    // firmware file.
    void WriteImage() { folder.WriteFile("Model 7.bin", image); }

    // A headset with its own serial that takes the image, or refuses update mode.
    Config Named(const std::string& serial, bool refuses) const {
        // Starts from a headset that takes an image of this size and changes only the serial and,
        // if asked, the answer to the update request, so two headsets made here differ in nothing
        // else.
        Config config = Succeeding(image.size());
        config.identity.serial = serial;
        if (refuses) config.script.answer = Answer::Refuse;
        return config;
    }

    // What a headset received: "nothing"; "image": the whole image, byte for
    // byte, after one session start and one update request; "refused": the
    // update request, but no data; "other" for anything else.
    std::string Received(const Headset& headset) const {
        // The order of the checks matters: no traffic at all is told apart first, then traffic
        // without data. Something received but neither data nor an update request gives "other",
        // so a stray write to a headset that was not chosen cannot pass as "nothing".
        if (headset.received(0).empty()) return "nothing";
        const std::vector<uint8_t> got = headset.image();
        if (got.empty()) return headset.update_requests().empty() ? "other" : "refused";
        // The size is compared first because the subtraction is unsigned and std::equal reads
        // image.size() bytes from got. With 2524 bytes received for 2525, the difference would
        // wrap to a huge number and the comparison would run past the end.
        const bool whole = got.size() >= image.size() && got.size() - image.size() < 63 &&
                           std::equal(image.begin(), image.end(), got.begin());
        // Matching bytes are not enough: a second session start or a repeated update request makes
        // the result "other" even when the whole image arrived.
        const bool once = SessionStarts(headset) == 1 && headset.update_requests().size() == 1;
        return whole && once ? "image" : "other";
    }
};

TEST_F(Cli, UpgradeSucceedsWithTheImageByteForByteAndJsonEventsInOrder) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade", "--json", "--index", "300"});
    ASSERT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_EQ(cli.err(), "");
    EXPECT_EQ(headset.image().size() - image.size() < 63, true);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
    ASSERT_EQ(headset.update_requests().size(), 1u);
    EXPECT_EQ(headset.update_requests()[0][2], 300 & 0xFF) << "the index as the box passes it";

    const std::vector<QJsonObject> events = JsonLines(cli);
    ASSERT_GE(events.size(), 3u) << cli.out();
    EXPECT_EQ(events.front()["event"], "connected");
    EXPECT_EQ(events.front()["product"], "Model 7");
    EXPECT_EQ(events.front()["version"], "V_100");
    EXPECT_EQ(events[1]["event"], "image");
    EXPECT_EQ(events[1]["file"], "Model 7.bin");
    EXPECT_EQ(events[1]["signer"], "unsigned");
    EXPECT_EQ(events[1]["accepted"], true);
    int last = -1;
    for (std::size_t i = 2; i + 3 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "progress");
        ASSERT_TRUE(events[i]["percent"].isDouble());
        const int percent = events[i]["percent"].toInt();
        EXPECT_GT(percent, last) << "the highest position so far: it never goes down";
        last = percent;
    }
    // The download's end, the restart as seen, then the verdict.
    const QJsonObject& downloaded = events[events.size() - 3];
    EXPECT_EQ(downloaded["event"], "downloaded");
    EXPECT_EQ(downloaded["ok"], true);
    EXPECT_EQ(downloaded["status"], "Upgrade FW successful, waiting for restart ...");
    EXPECT_EQ(events[events.size() - 2]["event"], "verified");
    const QJsonObject& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["outcome"], "successful");
}

TEST_F(Cli, PlainOutputWhenNotATerminalHasNoControlCharacters) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade"});
    ASSERT_EQ(cli.Wait(), 0) << cli.err();
    // Newline is the one control character let through. A carriage return, a tab or an escape byte
    // fails, so the in-place progress line of a terminal must not reach a pipe or a log file.
    for (char c : cli.out()) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << int(c);
    // One progress line for each ten reached, whatever the library's
    // progress texts were, and 100 once the headset has the image.
    std::vector<std::string> expected = {"Connected: Model 7 V_100"};
    // The second line is taken from the output itself because its end, after the size, is not
    // fixed by this test. Its beginning is checked on the next line, and the copy then lets the
    // whole output be compared in one go.
    expected.push_back(cli.OutLines().at(1));
    EXPECT_EQ(expected.back().rfind("Image: image Model 7.bin (" + std::to_string(image.size()) + " bytes), ", 0), 0u);
    // Eleven lines, from 0 to 100 in steps of 10. As the complete list of lines is compared below,
    // a step that is left out, printed twice or out of order fails the test.
    for (int ten = 0; ten <= 100; ten += 10) expected.push_back("Progress: " + std::to_string(ten) + " %");
    expected.push_back("Successful: Upgrade FW successful, waiting for restart ...");
    expected.push_back("Waiting up to 30 s for the headset to restart ...");
    expected.push_back("Verified: Model 7 V_101 (was V_100)");
    EXPECT_EQ(cli.OutLines(), expected);
}

TEST_F(Cli, ProgressOnATerminalIsOneLineUpdatedInPlace) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size(), true));
    CliStart onATerminal;
    onATerminal.terminal = true;
    CliProcess cli(folder.cli(), {"upgrade"}, onATerminal);
    // Shows out() on failure, unlike the other tests, because with a terminal both standard output
    // and standard error go to the pseudo-terminal.
    ASSERT_EQ(cli.Wait(), 0) << cli.out();
    const std::string& out = cli.out();
    // The bracket right after the carriage return shows that the line is drawn again from its
    // first column. A carriage return alone would prove nothing, since a terminal commonly puts
    // one before each newline.
    EXPECT_NE(out.find("\r["), std::string::npos) << out;
    EXPECT_NE(out.find(" elapsed"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[K"), std::string::npos) << "the rest of the line is cleared";
    EXPECT_NE(out.find("Successful: Upgrade FW successful, waiting for restart ..."), std::string::npos) << out;
}

// Each way the headset can fail an upgrade ends with status 1 and its own
// cause: the JSON result names it, and the error says it with what to do.
struct Failure {
    const char* id;
    const char* outcome;
    std::function<void(headset_sim::Script&)> fault;
    const char* cause;  // how the cause begins
};
void PrintTo(const Failure& c, std::ostream* os) { *os << c.outcome; }
const Failure kFailures[] = {
    {"Refused", "refused", [](auto& s) { s.answer = Answer::Refuse; }, "the headset refused update mode"},
    {"NoAnswer", "no-answer", [](auto& s) { s.answer = Answer::Never; },
     "no answer from the headset to the update request"},
    {"NoResult", "no-result", [](auto& s) { s.result = Result::None; }, "no result from the headset within 5 s"},
    {"Unplugged", "unplugged", [](auto& s) { s.unplug_after_reports = 20; }, "the headset was unplugged after "},
    {"FailureReported", "failure-reported", [](auto& s) { s.result = Result::Failure; },
     "the headset reported a failed upgrade"},
    {"FlowControlStall", "flow-control-stall",
     [](auto& s) {
         s.pauses = {{20, std::chrono::milliseconds(-1)}};
     },
     "the headset stopped the download (flow control)"},
    {"WriteFailures", "write-failures",
     [](auto& s) {
         s.failing_data_writes = {10, 11, 12, 13, 14};
     },
     "data reports could not be written"},
};

class FailedUpgrade : public Cli, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedUpgrade, EndsWithStatus1AndItsCause) {
    const Failure& c = GetParam();
    WriteImage();
    Config config = Succeeding(image.size());
    c.fault(config.script);
    Headset headset(bed, config);
    CliProcess cli(folder.cli(), {"upgrade", "--json"});
    EXPECT_EQ(cli.Wait(), 1) << cli.err();
    const std::vector<QJsonObject> events = JsonLines(cli);
    ASSERT_GE(events.size(), 3u);
    const QJsonObject& downloaded = events[events.size() - 3];
    EXPECT_EQ(downloaded["event"], "downloaded");
    EXPECT_EQ(downloaded["ok"], false);
    EXPECT_EQ(downloaded["status"], "Upgrade failed, please try again ...");
    EXPECT_EQ(downloaded["outcome"].toString().toStdString(), c.outcome);
    // The error first, the verdict last.
    const QJsonObject& error = events[events.size() - 2];
    const QJsonObject& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["outcome"].toString().toStdString(), c.outcome);
    const std::string cause = result["cause"].toString().toStdString();
    const std::string advice = result["advice"].toString().toStdString();
    EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    if (c.outcome == std::string("unplugged")) {
        // The reports the library wrote: the 20 the headset took, and the
        // few that went out while the pull took effect.
        const int written = std::atoi(cause.c_str() + std::strlen(c.cause));
        EXPECT_GE(written, 20) << cause;
        EXPECT_NE(cause.find(" reports were written"), std::string::npos) << cause;
    }
    EXPECT_NE(advice, "");
    EXPECT_EQ(error["event"], "error");
    EXPECT_EQ(error["code"], 1);
    EXPECT_EQ(error["message"].toString().toStdString(), "the upgrade failed: " + cause + "; " + advice);
}

INSTANTIATE_TEST_SUITE_P(Cli, FailedUpgrade, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.id); });

// After the headset's success the command waits for it to restart and
// come back: 0 once it is back, 5 when it does not restart or does not come
// back; --no-verify ends at the success.
struct Restart {
    const char* id;
    const char* name;
    bool restarts, neverBack;
    std::vector<std::string> args;
    int status;
    const char* line;     // a line of standard output, or of standard error with status 5
    const char* verdict;  // the JSON result's outcome
};
void PrintTo(const Restart& c, std::ostream* os) { *os << c.name; }
const Restart kRestarts[] = {
    {"Back", "back", true, false, {"upgrade"}, 0, "Verified: Model 7 V_101 (was V_100)", "successful"},
    {"NoRestart",
     "no restart",
     false,
     false,
     {"upgrade", "--verify-timeout", "2"},
     5,
     "the headset did not restart within 2 s",
     "did-not-restart"},
    {"NeverBack",
     "never back",
     true,
     true,
     {"upgrade", "--verify-timeout", "2"},
     5,
     "the headset did not come back within 2 s",
     "not-back"},
    {"NoVerify",
     "no verify",
     false,
     false,
     {"upgrade", "--no-verify"},
     0,
     "Successful: Upgrade FW successful, waiting for restart ...",
     "successful"},
};

class RestartAfterASuccess : public Cli, public ::testing::WithParamInterface<Restart> {
protected:
    // The image in place, and a headset that restarts (or not) as the case says.
    Config Restarting() {
        WriteImage();
        Config config = Succeeding(image.size());
        config.restart.enabled = GetParam().restarts;
        config.restart.never_back = GetParam().neverBack;
        return config;
    }
};

TEST_P(RestartAfterASuccess, IsWaitedForUnlessNoVerify) {
    const Restart& c = GetParam();
    Headset headset(bed, Restarting());
    CliProcess cli(folder.cli(), c.args);
    EXPECT_EQ(cli.Wait(), c.status) << cli.err();
    const std::string& text = c.status == 0 ? cli.out() : cli.err();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    const bool waits = std::string(c.name) != "no verify";
    EXPECT_EQ(cli.out().find("s for the headset to restart ...") != std::string::npos, waits) << cli.out();
    EXPECT_EQ(SessionStarts(headset), 1) << "nothing is written to the headset back from its restart";
}

INSTANTIATE_TEST_SUITE_P(Cli, RestartAfterASuccess, ::testing::ValuesIn(kRestarts),
                         [](const auto& info) { return std::string(info.param.id); });

// A success whose headset does not restart or does not come back is not a
// success: the result, after the restart check, says so for a script that
// reads "ok", after the download's own end.
TEST_P(RestartAfterASuccess, TheJsonResultIsTheVerdictAfterTheCheck) {
    const Restart& c = GetParam();
    Headset headset(bed, Restarting());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    CliProcess cli(folder.cli(), args);
    EXPECT_EQ(cli.Wait(), c.status) << cli.err();
    const std::vector<QJsonObject> events = JsonLines(cli);
    const auto result =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e["event"] == "result"; });
    ASSERT_NE(result, events.end()) << cli.out();
    const auto downloaded =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e["event"] == "downloaded"; });
    ASSERT_LT(downloaded, result) << "the download's end comes first";
    EXPECT_EQ((*downloaded)["ok"], true);
    EXPECT_EQ((*result)["ok"], c.status == 0);
    EXPECT_EQ((*result)["outcome"].toString().toStdString(), c.verdict);
    if (c.status != 0) {
        EXPECT_NE((*result)["cause"].toString().toStdString().find(c.line), std::string::npos);
        EXPECT_EQ(result[-1]["event"], "error") << "told before the verdict";
        EXPECT_EQ(events.back()["event"], "result");
    }
}

TEST_F(Cli, TheVerifiedEventHasTheVersionsBeforeAndAfter) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade", "--json"});
    ASSERT_EQ(cli.Wait(), 0) << cli.err();
    const std::vector<QJsonObject> events = JsonLines(cli);
    ASSERT_GE(events.size(), 2u);
    const QJsonObject& verified = events[events.size() - 2];
    EXPECT_EQ(verified["event"], "verified");
    EXPECT_EQ(verified["before"], "V_100");
    EXPECT_EQ(verified["after"], "V_101");
    EXPECT_TRUE(verified["expected"].isNull());
}

TEST_F(Cli, NoHeadsetWithinTheWaitEndsWithStatus2) {
    WriteImage();
    // One second keeps the test short; the command has to let the whole wait pass before it may
    // say that there is no headset. The ids in the message come from the configuration file in the
    // program folder.
    CliProcess cli(folder.cli(), {"upgrade", "--wait", "1"});
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_NE(cli.err().find("no headset 1a2b:3c4d connected within 1 s"), std::string::npos) << cli.err();
}

// Each box the upgrade command can show before the download becomes the
// error line and its status; no modal loop is waited for.
TEST_F(Cli, MessageBoxesBecomeErrorLines) {
    {
        SCOPED_TRACE("no firmware file");
        Headset headset(bed);
        CliProcess cli(folder.cli(), {"upgrade"});
        EXPECT_EQ(cli.Wait(), 3);
        EXPECT_NE(cli.err().find("No upgrade files found !"), std::string::npos) << cli.err();
        EXPECT_NE(cli.err().find("\"Model 7.bin\""), std::string::npos) << cli.err();
        EXPECT_TRUE(headset.update_requests().empty());
    }
    {
        SCOPED_TRACE("a product string that names no file");
        Config config;
        config.identity.product = "../evil";
        Headset headset(bed, config);
        CliProcess cli(folder.cli(), {"upgrade", "--json"});
        EXPECT_EQ(cli.Wait(), 3);
        const std::vector<QJsonObject> events = JsonLines(cli);
        ASSERT_GE(events.size(), 2u);
        const QJsonObject& error = events[events.size() - 2];
        EXPECT_EQ(error["event"], "error");
        EXPECT_EQ(error["code"], 3);
        EXPECT_TRUE(error["message"].toString().startsWith("No upgrade files found !"));
        EXPECT_EQ(events.back()["event"], "result");
        EXPECT_EQ(events.back()["outcome"], "firmware-missing");
        EXPECT_TRUE(headset.update_requests().empty());
    }
    {
        SCOPED_TRACE("another program is upgrading");
        WriteImage();
        Headset headset(bed, Succeeding(image.size()));
        const UpgradeLock held = UpgradeLock::TryTake(ListHeadsets({0x1a2b, 0x3c4d}).value());
        ASSERT_EQ(held.state(), UpgradeLock::State::Held);
        CliProcess cli(folder.cli(), {"upgrade"});
        EXPECT_EQ(cli.Wait(), 4);
        EXPECT_NE(cli.err().find("Another program is upgrading the headset"), std::string::npos) << cli.err();
        EXPECT_TRUE(headset.received(0).empty()) << "nothing is written while another holds the lock";
    }
}

// An image that is there but cannot be sent is named with its problem;
// nothing is sent.
TEST_F(Cli, AnImageThatCannotBeSentEndsWithStatus3AndItsProblem) {
    // One headset serves both rows, since neither is expected to send it an update request. It has
    // to be present for the command to get as far as looking at the image.
    Headset headset(bed);
    const fs::path path = folder.path() / "Model 7.bin";
    const struct {
        const char* problem;
        std::function<void()> make;
    } cases[] = {
        {" is empty", [&] { folder.WriteFile("Model 7.bin", {}); }},
        {" is not a regular file", [&] { fs::create_directory(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        // Clears what the previous row left, a file or a folder, before the next one is made: a
        // folder cannot be created where the empty file still is. On the first round there is
        // nothing to remove, which is no error.
        fs::remove_all(path);
        c.make();
        CliProcess cli(folder.cli(), {"upgrade"});
        EXPECT_EQ(cli.Wait(), 3);
        // The whole of standard error is compared, so the message must name the full path and the
        // problem once and add nothing else. For the first row it contains "Model 7.bin is empty;
        // replace the firmware image".
        EXPECT_EQ(cli.err(), "qelvaro-cli: the firmware image cannot be sent: " + path.string() + c.problem +
                                 "; replace the firmware image with a readable, non-empty file\n");
        EXPECT_TRUE(headset.update_requests().empty());
    }
}

// The program folder and the product string make file names, which are
// UTF-8 under any locale; the folder's path may be as long as the system
// allows.
TEST_F(Cli, TheImageIsFoundWhereverTheProgramIs) {
    // The length of the template plus the slash after it: 23 + 1 = 24. That leaves 255 - 24 = 231
    // letters for the folder's own name, which is within the usual limit of 255 bytes for one
    // name. The six X of the template are replaced by as many characters, so the length holds for
    // the real folder.
    const std::size_t temporary = std::string(CliProgramFolder::kTemporaryFolder).size() + 1;
    const struct {
        const char* what;
        // The accented letters are written as their UTF-8 bytes, so the test does not depend on
        // the encoding of the source. A hexadecimal escape takes in each hexadecimal digit that
        // follows, so the letter after it must not be one of a to f.
        std::string folder;
        std::string product;
    } cases[] = {
        {"accented names in the C locale", "Pr\xC3\xB6gramm Ordner", "Mod\xC3\xA8l 7"},
        // "<temporary folder>/ppp...p": 255 characters.
        {"a folder path of 255 characters", std::string(255 - temporary, 'p'), "Model 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A program folder of its own for each row, as the fixture's has the default name and the
        // name is what is tested here. The files in it have paths longer than 255 characters in
        // the second row.
        CliProgramFolder program(c.folder);
        program.WriteFile(c.product + ".bin", image);
        Config config = Succeeding(image.size());
        config.identity.product = c.product;
        Headset headset(bed, config);
        CliStart start;
        // LC_ALL overrides the other locale settings, so the command runs in the C locale whatever
        // the tester's environment says.
        start.environment = {"LC_ALL=C"};
        CliProcess cli(program.cli(), {"upgrade"}, start);
        EXPECT_EQ(cli.Wait(), 0) << cli.err();
        EXPECT_EQ(cli.OutLines().front(), "Connected: " + c.product + " V_100");
        EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
    }
}

TEST_F(Cli, WhatTheCommandNeedsIsMissingEndsWithStatus4) {
    Headset headset(bed);
    const struct {
        const char* name;
        std::function<void(const CliProgramFolder&)> damage;
        const char* says;
    } cases[] = {
        {"no configuration file",
         [](const CliProgramFolder& f) { std::filesystem::remove(f.path() / "QelvaroConfig.ini"); },
         "QelvaroConfig.ini: no such file; put one beside the program"},
        {"configuration with an id of 0",
         [](const CliProgramFolder& f) { f.WriteConfiguration("[hidConnect]\nvid=1a2b\npid=0000\n"); },
         "no valid vid and pid in [hidConnect]"},
        // Written otherwise than "1a2b", an id would find no headset.
        {"an id in upper case",
         [](const CliProgramFolder& f) { f.WriteConfiguration("[hidConnect]\nvid=1A2B\npid=3c4d\n"); },
         "/QelvaroConfig.ini: vid=1A2B is not four lower-case hexadecimal digits (for example vid=1a2b)\n"},
        {"no library", [](const CliProgramFolder& f) { std::filesystem::remove(f.path() / "libMurtelaHID.so"); },
         "libMurtelaHID.so is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliProgramFolder broken;
        broken.WriteFile("Model 7.bin", image);
        c.damage(broken);
        for (const char* verb : {"upgrade", "check"}) {
            CliProcess cli(broken.cli(), {verb});
            EXPECT_EQ(cli.Wait(), 4) << verb;
            EXPECT_NE(cli.err().find(c.says), std::string::npos) << verb << ": " << cli.err();
        }
        EXPECT_TRUE(headset.received(0).empty());
    }
}

// Another user's object under the name of the status channel, made before
// the command starts: the command makes its channel under the next name of
// the sequence, the library finds it, and the upgrade ends verified with
// its progress.
TEST_F(Cli, AStatusChannelNameHeldByAnotherUserIsPassedBy) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's object needs root";
    const passwd* other = ::getpwnam("qelvaro-test");
    ASSERT_NE(other, nullptr) << "scripts/setup makes the user qelvaro-test";
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"upgrade"}, std::vector<std::string>{"station", "--count", "1"}}) {
        SCOPED_TRACE(verb.front());
        CliStart start;
        start.foreignChannelOwner = other->pw_uid;
        CliProcess cli(folder.cli(), verb, start);
        EXPECT_EQ(cli.Wait(), 0) << cli.err();
        EXPECT_EQ(cli.err().find("status channel"), std::string::npos) << cli.err();
        EXPECT_NE(cli.out().find("100 %"), std::string::npos) << "its progress is seen: " << cli.out();
        EXPECT_EQ(Received(headset), "image");
        headset.clear_received();
    }
}

TEST_F(Cli, ASignalWhileWaitingEndsAtOnceWith128PlusItsNumber) {
    WriteImage();
    // The expected statuses are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP, the numbers a
    // shell would also show for a program killed by them.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        CliProcess cli(folder.cli(), {"upgrade", "--wait", "600"});
        // The signal may be sent only once the command says that it is waiting. Sent earlier, it
        // could arrive while the program is still starting, and the test would depend on timing.
        ASSERT_TRUE(cli.ReadUntil([&] { return HasLine(cli, "Waiting up to 600 s"); })) << cli.err();
        cli.Signal(signal);
        EXPECT_EQ(cli.Wait(), 128 + signal) << cli.err();
        // Needed beside the status, because Wait returns 128 + N for a process killed by the
        // signal too. Only this tells an orderly end from a kill.
        EXPECT_FALSE(cli.killedBySignal()) << "it ends by itself, with its status";
        EXPECT_NE(cli.err().find("no upgrade was started"), std::string::npos) << cli.err();
    }
}

// The headset comes after the command: its arrival notice brings a scan,
// the scan a Connect, and the Connect the upgrade.
TEST_F(Cli, AHeadsetPluggedInWhileWaitingIsUpgraded) {
    WriteImage();
    CliProcess cli(folder.cli(), {"upgrade", "--wait", "600"});
    ASSERT_TRUE(cli.ReadUntil([&] { return HasLine(cli, "Waiting up to 600 s"); })) << cli.err();
    // Created only after the command has reported that it waits, so the headset cannot be found by
    // the search at the start and has to be noticed on arrival.
    Headset headset(bed, Succeeding(image.size()));
    ASSERT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_TRUE(HasLine(cli, "Connected: Model 7 V_100")) << cli.out();
    // An assertion, not an expectation: the comparison below reads image.size() bytes and must not
    // start when fewer were received.
    ASSERT_GE(headset.image().size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
}

// While it waits for a headset chosen by serial that is not plugged in, the
// command names those that are, after the line that says what it waits for
// and again each time that set changes; the chosen one, once plugged in, is
// upgraded and no other.
TEST_F(Cli, WaitingForAChosenHeadsetNamesThosePresentAsTheyChange) {
    WriteImage();
    Headset a1(bed, Named("A1", false));
    Headset b2(bed, Named("B2", false));
    CliProcess cli(folder.cli(), {"upgrade", "--serial", "Z9", "--wait", "600"});
    const std::string both = "Present: A1 on " + a1.port() + ", B2 on " + b2.port() + " (not the one waited for)";
    const std::string a1Alone = "Present: A1 on " + a1.port() + " (not the one waited for)";
    const std::string none = "Present: no headset 1a2b:3c4d";
    ASSERT_TRUE(cli.ReadUntil([&] { return HasLine(cli, both); })) << cli.out() << cli.err();
    b2.unplug();
    ASSERT_TRUE(cli.ReadUntil([&] { return HasLine(cli, a1Alone); })) << cli.out() << cli.err();
    a1.unplug();
    ASSERT_TRUE(cli.ReadUntil([&] { return HasLine(cli, none); })) << cli.out() << cli.err();
    Headset z9(bed, Named("Z9", false));
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_EQ(Received(z9), "image");
    EXPECT_EQ(Received(a1), "nothing");
    EXPECT_EQ(Received(b2), "nothing");
    std::vector<std::string> told = cli.OutLines();
    std::erase_if(told, [](const std::string& line) { return line.rfind("Present: ", 0) != 0; });
    EXPECT_EQ(told, (std::vector<std::string>{both, a1Alone, none})) << "each set once: " << cli.out();
    EXPECT_EQ(cli.OutLines().at(0), "Waiting up to 600 s for the headset 1a2b:3c4d with serial Z9 ...");
}

// Once the request is sent, neither Ctrl-C nor a dropped ssh connection stops
// the download: the command says so once and ends with the result's status.
TEST_F(Cli, SignalsDuringTheDownloadAreRefusedAndTheUpgradeCompletes) {
    // 94500 bytes instead of the fixture's 2525, so that the download is still running when the
    // three signals arrive. The file replaces nothing, as WriteImage is not called here.
    const std::vector<uint8_t> big = Image(63 * 1500, 2);
    folder.WriteFile("Model 7.bin", big);
    Headset headset(bed, Succeeding(big.size(), true));
    CliProcess cli(folder.cli(), {"upgrade", "--json"});
    // Searches the raw text instead of parsing it, because the last line may be incomplete while
    // the command runs. A progress event shows that the download has begun and that stopping is no
    // longer allowed.
    ASSERT_TRUE(cli.ReadUntil([&] { return cli.out().find("\"progress\"") != std::string::npos; })) << cli.err();
    cli.Signal(SIGINT);
    cli.Signal(SIGHUP);
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_TRUE(std::equal(big.begin(), big.end(), headset.image().begin()));
    const std::size_t said = cli.err().find("stopping now could leave the headset unusable");
    EXPECT_NE(said, std::string::npos) << cli.err();
    // The search goes on one character after the first hit, so any later warning is found. Three
    // signals were sent, and one warning is allowed for all of them.
    EXPECT_EQ(cli.err().find("stopping now", said + 1), std::string::npos) << "said once";
}

TEST_F(Cli, ASecondUpgradeWhileOneRunsIsRefusedAndWritesNothing) {
    const std::vector<uint8_t> big = Image(63 * 1500, 3);
    folder.WriteFile("Model 7.bin", big);
    Headset headset(bed, Succeeding(big.size(), true));
    CliProcess first(folder.cli(), {"upgrade", "--json"});
    // The first download is under way: its request is in, data is arriving.
    ASSERT_TRUE(first.ReadUntil([&] { return !headset.update_requests().empty() && !headset.image().empty(); }));
    const int sessionStarts = SessionStarts(headset);

    const fs::path state = folder.path() / "second-state";
    CliStart secondStart;
    secondStart.environment = {"XDG_STATE_HOME=" + state.string()};
    CliProcess second(folder.cli(), {"upgrade"}, secondStart);
    EXPECT_EQ(second.Wait(), 4);
    EXPECT_NE(second.err().find("Another program is upgrading the headset"), std::string::npos) << second.err();
    const HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
    ASSERT_EQ(history.records.size(), 1u) << "the refusal is recorded";
    EXPECT_EQ(history.records[0].outcome, "lock-busy");
    EXPECT_EQ(SessionStarts(headset), sessionStarts) << "no session start in the middle of the download";
    EXPECT_EQ(headset.update_requests().size(), 1u);

    EXPECT_EQ(first.Wait(), 0) << first.out();
    EXPECT_TRUE(std::equal(big.begin(), big.end(), headset.image().begin()));
    EXPECT_LT(headset.image().size() - big.size(), 63u);
}

// Each headset has its own lock: two commands upgrade two headsets at once.
TEST_F(Cli, TwoHeadsetsAreUpgradedAtOnceByTwoCommands) {
    const std::vector<uint8_t> big = Image(63 * 1500, 5);
    folder.WriteFile("Model 7.bin", big);
    Config a1 = Succeeding(big.size(), true);
    a1.identity.serial = "A1";
    Config b2 = Succeeding(big.size(), true);
    b2.identity.serial = "B2";
    Headset first(bed, a1);
    Headset second(bed, b2);
    CliProcess one(folder.cli(), {"upgrade", "--port", first.port()});
    ASSERT_TRUE(one.ReadUntil([&] { return !first.update_requests().empty() && !first.image().empty(); }));
    CliProcess two(folder.cli(), {"upgrade", "--port", second.port()});
    // The second download runs while the first does.
    ASSERT_TRUE(two.ReadUntil([&] { return !second.image().empty() || first.image().size() >= big.size(); }));
    EXPECT_LT(first.image().size(), big.size()) << "the first had ended before the second began";
    EXPECT_EQ(one.Wait(), 0) << one.err();
    EXPECT_EQ(two.Wait(), 0) << two.err();
    for (const Headset* headset : {&first, &second}) {
        const std::vector<uint8_t> got = headset->image();
        EXPECT_TRUE(got.size() >= big.size() && std::equal(big.begin(), big.end(), got.begin()));
        EXPECT_EQ(headset->update_requests().size(), 1u);
    }
}

// A node of the headset that is not a character device (here a link to a
// file) leaves no lock to take: the upgrade is refused with status 4 and a
// line that names the node, and nothing is written to the headset.
TEST_F(Cli, ALockThatCannotBeTakenIsARefusalWithStatus4) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    const auto listed = ListHeadsets({0x1a2b, 0x3c4d});
    ASSERT_TRUE(listed && listed->size() == 1 && listed->front().nodes.size() == 2);
    std::vector<std::string> nodes = listed->front().nodes;
    std::sort(nodes.begin(), nodes.end());
    // The second in the order taken: the first, already locked, is let go.
    const std::string node = nodes[1];
    const fs::path file = folder.path() / "not-a-node";
    folder.WriteFile("not-a-node", {});
    ASSERT_TRUE(fs::remove(bed.root() + node));
    fs::create_symlink(file, bed.root() + node);

    CliProcess cli(folder.cli(), {"upgrade", "--json"});
    EXPECT_EQ(cli.Wait(), 4);
    const std::vector<QJsonObject> events = JsonLines(cli);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["outcome"], "lock-unavailable");
    const QJsonObject& error = events[events.size() - 2];
    EXPECT_EQ(error["event"], "error");
    EXPECT_EQ(error["code"], 4);
    EXPECT_EQ(error["message"].toString().toStdString(),
              "the headset's upgrade lock cannot be taken: " + node +
                  " is not a character device; plug the headset in again and try again; if it happens again, check "
                  "that its /dev/hidraw nodes are character devices that you can open");
    EXPECT_TRUE(headset.received(0).empty() && headset.received(1).empty()) << "nothing is written without the lock";
}

// Another user without rights to the headset, whatever they do to the lock
// of old (/run/lock/qelvaro-<vid>-<pid>.lock) or to the headset's nodes,
// neither blocks nor holds back an upgrade. Each attack is made and held by
// a process of that user while the command runs.
TEST_F(Cli, AnotherUserCannotBlockAnUpgrade) {
    const passwd* other = ::getpwnam("qelvaro-test");
    ASSERT_NE(other, nullptr) << "no user qelvaro-test: scripts/setup makes it";
    ASSERT_EQ(::geteuid(), 0u) << "only root can run a process as another user";
    WriteImage();
    const std::string oldLock = "/run/lock/qelvaro-1a2b-3c4d.lock";
    const struct {
        const char* what;
        std::function<bool(const std::vector<std::string>& nodes)> attack;  // whether it took hold of something
    } attacks[] = {
        {"a FIFO in the place of the old lock file", [&](const auto&) { return ::mkfifo(oldLock.c_str(), 0666) == 0; }},
        {"a shared lock on the old lock file",
         [&](const auto&) {
             const int fd = ::open(oldLock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0644);
             return fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
         }},
        {"a lock of the old file, unreadable to others",
         [&](const auto&) {
             const int fd = ::open(oldLock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0000);
             return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
         }},
        {"locks of the headset's nodes",
         [&](const std::vector<std::string>& nodes) {
             bool held = false;
             for (const std::string& node : nodes) {
                 const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
                 held = (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) || held;
             }
             return held;
         }},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.what);
        fs::remove(oldLock);
        Headset headset(bed, Succeeding(image.size()));
        const auto present = ListHeadsets({0x1a2b, 0x3c4d});
        ASSERT_TRUE(present && present->size() == 1);
        // The nodes by their names and as the files they are.
        std::vector<std::string> nodes = present->front().nodes;
        for (const std::string& node : present->front().nodes) nodes.push_back(fs::canonical(bed.root() + node));
        int toChild[2], fromChild[2];
        ASSERT_EQ(::pipe(toChild), 0);
        ASSERT_EQ(::pipe(fromChild), 0);
        const pid_t attacker = ::fork();
        if (attacker == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(other->pw_gid) != 0 || ::setuid(other->pw_uid) != 0)
                ::_exit(127);
            const char held = a.attack(nodes) ? 'y' : 'n';
            if (::write(fromChild[1], &held, 1) != 1) ::_exit(127);
            // Holds what it made until the test is done.
            char end;
            while (::read(toChild[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        char held = 0;
        ASSERT_EQ(::read(fromChild[0], &held, 1), 1) << "the attacker did not run";
        if (std::string(a.what).find("nodes") != std::string::npos) {
            EXPECT_EQ(held, 'n') << "the user locked a node of a headset they cannot open";
        }
        CliProcess cli(folder.cli(), {"upgrade"});
        EXPECT_EQ(cli.Wait(60), 0) << cli.err();
        EXPECT_EQ(Received(headset), "image");
        ::close(toChild[1]);
        ::close(fromChild[0]);
        int status = 0;
        ::waitpid(attacker, &status, 0);
        fs::remove(oldLock);
        headset.unplug();
    }
}

// Two headsets on one machine, serials A1 and B2: the command upgrades the
// one chosen by serial or port, or all of them with --all, and writes
// nothing to any other. "{A}" and "{B}" stand for their ports.
struct Choice {
    const char* id;
    const char* what;
    std::vector<std::string> args;
    bool b2Refuses;
    int status;
    const char* a1;  // what each received (Received)
    const char* b2;
    std::vector<std::string> says;  // in the output or the error
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.what; }
const Choice kChoices[] = {
    {"SerialA1", "--serial A1", {"upgrade", "--serial", "A1"}, false, 0, "image", "nothing", {}},
    {"SerialB2", "--serial B2", {"upgrade", "--serial", "B2"}, false, 0, "nothing", "image", {}},
    {"PortOfB2", "--port of B2", {"upgrade", "--port", "{B}"}, false, 0, "nothing", "image", {}},
    {"All",
     "--all",
     {"upgrade", "--all"},
     false,
     0,
     "image",
     "image",
     {"A1 on {A}: Connected: Model 7 V_100\n", "A1 on {A}: Progress: 100 %\nA1 on {A}: Successful\n",
      "B2 on {B}: Progress: 100 %\nB2 on {B}: Successful\n",
      "upgrade --all ended: 2 done, 0 up to date, 0 failed in "}},
    {"AllJson",
     "--all --json",
     {"upgrade", "--all", "--json"},
     false,
     0,
     "image",
     "image",
     {R"("event":"result","ok":true,"outcome":"successful","port":"{A}","serial":"A1")",
      R"("event":"result","ok":true,"outcome":"successful","port":"{B}","serial":"B2")",
      R"({"done":2,"event":"tally","failed":0,)"}},
    {"AllB2Refusing",
     "--all, B2 refusing",
     {"upgrade", "--all"},
     true,
     1,
     "image",
     "refused",
     {"A1 on {A}: Successful\n", "B2 on {B}: Failed: the headset refused update mode",
      "upgrade --all ended: 1 done, 0 up to date, 1 failed in "}},
    {"AllAtOnceB2Refusing",
     "--all --parallel 2, B2 refusing: each in its own process, the same lines and status",
     {"upgrade", "--all", "--parallel", "2"},
     true,
     1,
     "image",
     "refused",
     {"A1 on {A}: Successful\n", "B2 on {B}: Failed: the headset refused update mode",
      "upgrade --all ended: 1 done, 0 up to date, 1 failed in "}},
    {"ParallelWithoutAll",
     "--parallel without --all",
     {"upgrade", "--serial", "A1", "--parallel", "2"},
     false,
     64,
     "nothing",
     "nothing",
     {"--parallel goes with --all"}},
    {"SerialNotPluggedIn",
     "a serial not plugged in",
     {"upgrade", "--serial", "Z9", "--wait", "1"},
     false,
     2,
     "nothing",
     "nothing",
     {"no headset 1a2b:3c4d with serial Z9 connected within 1 s"}},
    {"NoChoice",
     "no choice",
     {"upgrade"},
     false,
     4,
     "nothing",
     "nothing",
     {"2 headsets 1a2b:3c4d are plugged in (A1 on {A}, B2 on {B}): choose one with --serial or --port, or "
      "upgrade them all, one after another, with --all"}},
};

class OfTwoHeadsets : public Cli, public ::testing::WithParamInterface<Choice> {};

TEST_P(OfTwoHeadsets, TheChosenOnesAreUpgradedAndNoOther) {
    const Choice& c = GetParam();
    WriteImage();
    Headset a1(bed, Named("A1", false));
    Headset b2(bed, Named("B2", c.b2Refuses));
    const auto ports = [&](std::string text) {
        for (const auto& [mark, port] : {std::pair{"{A}", a1.port()}, std::pair{"{B}", b2.port()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, port);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(ports(arg));
    CliProcess cli(folder.cli(), args);
    EXPECT_EQ(cli.Wait(), c.status) << cli.err();
    EXPECT_EQ(Received(a1), c.a1);
    EXPECT_EQ(Received(b2), c.b2);
    for (const std::string& says : c.says)
        EXPECT_NE((cli.out() + cli.err()).find(ports(says)), std::string::npos) << cli.out() << cli.err();
}

INSTANTIATE_TEST_SUITE_P(Cli, OfTwoHeadsets, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.id); });

// Two headsets with one serial: --all tells them apart by port. The first
// refuses and keeps V_100; the second's restart check sees that very
// headset come back with V_101, not the first one that stays plugged in.
TEST_F(Cli, AllTellsTwoHeadsetsOfOneSerialApartByPortInTheirRestartChecks) {
    WriteImage();
    Headset first(bed, Named("SAME", true));
    Headset second(bed, Named("SAME", false));
    CliProcess cli(folder.cli(), {"upgrade", "--all"});
    EXPECT_EQ(cli.Wait(), 1) << cli.err();
    EXPECT_EQ(Received(first), "refused");
    EXPECT_EQ(Received(second), "image");
    EXPECT_TRUE(HasLine(cli, "SAME on " + first.port() + ": Failed: the headset refused update mode")) << cli.out();
    EXPECT_TRUE(HasLine(cli, "SAME on " + second.port() + ": Verified: Model 7 V_101 (was V_100)")) << cli.out();
}

// The verdict is the core's wherever a headset's session runs: the same
// headsets, each with its own fault, end with the same outcome names in
// upgrade --all's own process and each in a worker process of its own.
TEST_F(Cli, TheVerdictsAreTheSameInProcessAndThroughWorkers) {
    WriteImage();
    struct Fault {
        const char* serial;
        std::function<void(Config&)> apply;
        const char* outcome;
    };
    const Fault faults[] = {
        {"A1", [](Config&) {}, "successful"},
        {"B2", [](Config& c) { c.script.answer = Answer::Refuse; }, "refused"},
        {"C3", [](Config& c) { c.script.result = Result::Failure; }, "failure-reported"},
        {"D4", [](Config& c) { c.restart.enabled = false; }, "did-not-restart"},
        {"E5", [](Config& c) { c.restart.never_back = true; }, "not-back"},
        {"F6", [](Config& c) { c.script.unplug_after_reports = 20; }, "unplugged"},
    };
    std::map<std::string, std::string> told[2];
    for (const int parallel : {1, 3}) {
        std::vector<std::unique_ptr<Headset>> headsets;
        for (const Fault& fault : faults) {
            Config config = Named(fault.serial, false);
            fault.apply(config);
            headsets.push_back(std::make_unique<Headset>(bed, config));
        }
        const fs::path state = folder.path() / ("state-" + std::to_string(parallel));
        CliStart start;
        start.environment = {"XDG_STATE_HOME=" + state.string()};
        CliProcess cli(folder.cli(),
                       {"upgrade", "--all", "--json", "--verify-timeout", "2", "--parallel", std::to_string(parallel)},
                       start);
        EXPECT_EQ(cli.Wait(), 1) << cli.err();
        for (const QJsonObject& event : JsonLines(cli))
            if (event["event"] == "result")
                told[parallel == 1 ? 0 : 1][event["serial"].toString().toStdString()] =
                    event["outcome"].toString().toStdString();
        // Every run is recorded as the command's, a worker's too.
        const HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
        EXPECT_EQ(history.records.size(), std::size(faults)) << parallel;
        for (const HistoryRecord& record : history.records) EXPECT_EQ(record.program, "command") << record.serial;
    }
    for (const Fault& fault : faults) {
        EXPECT_EQ(told[0][fault.serial], fault.outcome) << fault.serial << " in process";
        EXPECT_EQ(told[1][fault.serial], fault.outcome) << fault.serial << " through a worker";
    }
}

// No image for the headsets: each one's session tells what is missing, one
// at a time as each in a worker of its own (which then gets no image
// descriptor), with the same lines and status; nothing is sent.
class WithoutAnImage : public Cli, public ::testing::WithParamInterface<const char*> {};

TEST_P(WithoutAnImage, EachHeadsetIsToldWhatIsMissing) {
    Headset a1(bed, Named("A1", false));
    Headset b2(bed, Named("B2", false));
    CliProcess cli(folder.cli(), {"upgrade", "--all", "--parallel", GetParam()});
    EXPECT_EQ(cli.Wait(), 3) << cli.out() << cli.err();
    EXPECT_EQ(Received(a1), "nothing");
    EXPECT_EQ(Received(b2), "nothing");
    for (const Headset* headset : {&a1, &b2}) {
        const std::string name = headset->config().identity.serial + " on " + headset->port();
        EXPECT_TRUE(HasLine(cli, name + ": Failed: no firmware image for the headset: Model 7.bin")) << cli.out();
        EXPECT_NE(cli.err().find(name +
                                 ": No upgrade files found ! Put the image for \"Model 7\" as \"Model 7.bin\" "
                                 "into " +
                                 folder.path().string() + "/"),
                  std::string::npos)
            << cli.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, WithoutAnImage, ::testing::Values("1", "2"),
                         [](const auto& info) { return std::string("AtOnce") + info.param; });

// At a bench with slots, headsets are told apart by port: two with one
// serial are each upgraded once, and each line about one starts with its
// slot, or its port off the slots. With --only-slots a headset off the
// slots is left alone, said once. "{L}", "{R}", "{C}" stand for the ports.
struct SlotBench {
    const char* id;
    bool fromFile;  // --slots FILE, else --slot PORT=LABEL twice
    bool onlySlots;
    const char* other;  // what the headset off the slots received (Received)
    const char* says;
};
void PrintTo(const SlotBench& c, std::ostream* os) { *os << c.id; }
const SlotBench kSlotBenches[] = {
    {"SlotOptions", false, false, "image", "port {C}: unplug C3 (done, V_101)\n"},
    {"SlotsFileOnlySlots", true, true, "nothing",
     "port {C}: C3 on {C}: on no slot of this bench, left alone (--only-slots)\n"},
};

class AStationWithSlots : public Cli, public ::testing::WithParamInterface<SlotBench> {};

TEST_P(AStationWithSlots, TellsHeadsetsApartByPortAndNamesTheirSlots) {
    const SlotBench& c = GetParam();
    WriteImage();
    Headset left(bed, Named("SAME", false));
    Headset right(bed, Named("SAME", false));
    Headset other(bed, Named("C3", false));
    std::vector<std::string> args = {"station"};
    if (c.fromFile) {
        const fs::path slotsFile = folder.path().parent_path() / "bench.slots";
        std::ofstream(slotsFile) << "# the bench, left to right\n" << left.port() << " L\n" << right.port() << "\tR\n";
        args.insert(args.end(), {"--slots", slotsFile.string()});
    } else {
        args.insert(args.end(), {"--slot", left.port() + "=L", "--slot=" + right.port() + "=R"});
    }
    if (c.onlySlots) args.push_back("--only-slots");
    std::string says = c.says;
    for (std::size_t at; (at = says.find("{C}")) != std::string::npos;) says.replace(at, 3, other.port());
    const std::vector<std::string> lines = {"slot L: unplug SAME (done, V_101)\n",
                                            "slot R: unplug SAME (done, V_101)\n", says};
    CliProcess station(folder.cli(), args);
    ASSERT_TRUE(station.ReadUntil([&] {
        return std::all_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return station.out().find(line) != std::string::npos; });
    })) << station.out()
        << station.err();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0) << station.err();
    EXPECT_EQ(Received(left), "image");
    EXPECT_EQ(Received(right), "image");
    EXPECT_EQ(Received(other), c.other);
    const std::string out = station.out();
    EXPECT_EQ(out.find(says), out.rfind(says)) << "said once: " << out;
}

INSTANTIATE_TEST_SUITE_P(Cli, AStationWithSlots, ::testing::ValuesIn(kSlotBenches),
                         [](const auto& info) { return std::string(info.param.id); });

// While --all upgrades the first headset, the second is pulled (the list
// is made at the start: it is told and skipped), or Ctrl-C comes (the
// running upgrade completes, and the run ends there).
struct AllAct {
    const char* id;
    const char* what;
    std::function<void(Headset& second, CliProcess& cli)> act;
    int status;
    const char* said;  // after "<serial> on <port>" of the second
};
void PrintTo(const AllAct& c, std::ostream* os) { *os << c.what; }
const AllAct kAllActs[] = {
    {"SecondPulled", "the second pulled", [](Headset& second, CliProcess&) { second.unplug(); }, 2,
     ": Failed: the headset was unplugged before its turn"},
    {"CtrlC", "Ctrl-C", [](Headset&, CliProcess& cli) { cli.Signal(SIGINT); }, 130,
     ": not upgraded, the command was stopped"},
};

class AllWhileTheFirstRuns : public Cli, public ::testing::WithParamInterface<AllAct> {};

TEST_P(AllWhileTheFirstRuns, GoesOnOrEndsAfterTheRunningUpgradeAsTheSecondHeadsetOrASignalSays) {
    const AllAct& c = GetParam();
    const std::vector<uint8_t> big = Image(63 * 800, 5);
    folder.WriteFile("Model 7.bin", big);
    Config paced = Succeeding(big.size(), true);
    paced.identity.serial = "A1";
    Headset a1(bed, paced);
    paced.identity.serial = "B2";
    Headset b2(bed, paced);
    CliProcess cli(folder.cli(), {"upgrade", "--all"});
    ASSERT_TRUE(cli.ReadUntil([&] { return !a1.image().empty() || !b2.image().empty(); })) << cli.err();
    Headset& first = a1.image().empty() ? b2 : a1;
    Headset& second = &first == &a1 ? b2 : a1;
    const std::string named = second.config().identity.serial + " on " + second.port();
    c.act(second, cli);
    EXPECT_EQ(cli.Wait(), c.status) << cli.err();
    EXPECT_TRUE(std::equal(big.begin(), big.end(), first.image().begin()));
    EXPECT_TRUE(second.received(0).empty());
    EXPECT_TRUE(HasLine(cli, named + c.said)) << cli.out();
}

INSTANTIATE_TEST_SUITE_P(Cli, AllWhileTheFirstRuns, ::testing::ValuesIn(kAllActs),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(Cli, AReaderThatGoesAwayDoesNotEndTheUpgrade) {
    const std::vector<uint8_t> big = Image(63 * 800, 4);
    folder.WriteFile("Model 7.bin", big);
    Headset headset(bed, Succeeding(big.size(), true));
    CliProcess cli(folder.cli(), {"upgrade"});
    // One complete line has been read before the reader goes away, and the upgrade still has most
    // of its lines to write. Those later writes fail, and by default the resulting SIGPIPE would
    // end the process in the middle of the download.
    ASSERT_TRUE(cli.ReadUntil([&] { return cli.out().find('\n') != std::string::npos; }));
    cli.CloseOutput();  // | head -1
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_FALSE(cli.killedBySignal());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), headset.image().begin()));
}

TEST_F(Cli, ListShowsEachHeadsetAndSendsNothing) {
    {
        // Run before the headset is created. Without one, standard output must stay empty, so a
        // script that reads the list gets no line to misread, and the reason goes to standard
        // error.
        CliProcess cli(folder.cli(), {"list"});
        EXPECT_EQ(cli.Wait(), 2);
        EXPECT_EQ(cli.out(), "");
        EXPECT_NE(cli.err().find("no headset 1a2b:3c4d is present"), std::string::npos) << cli.err();
    }
    Headset headset(bed);
    const std::vector<std::string> nodes = headset.nodes();
    // Both nodes are used by index below, so the test stops here if there are not exactly two.
    ASSERT_EQ(nodes.size(), 2u);
    {
        CliProcess cli(folder.cli(), {"list"});
        EXPECT_EQ(cli.Wait(), 0) << cli.err();
        // The exact line, because scripts may split it at the tabs: product, version, ids, nodes
        // joined by a comma, access, serial and port.
        EXPECT_EQ(cli.out(), "Model 7\tV_100\t1a2b:3c4d\t" + nodes[0] + "," + nodes[1] + "\tok\tMT7-000042\t" +
                                 headset.port() + "\n");
    }
    {
        CliProcess cli(folder.cli(), {"list", "--json"});
        EXPECT_EQ(cli.Wait(), 0) << cli.err();
        const std::vector<QJsonObject> objects = JsonLines(cli);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0]["product"], "Model 7");
        EXPECT_EQ(objects[0]["version"], "V_100");
        EXPECT_EQ(objects[0]["vid"], "1a2b");
        EXPECT_EQ(objects[0]["pid"], "3c4d");
        EXPECT_EQ(objects[0]["nodes"].toArray().size(), 2);
        EXPECT_EQ(objects[0]["access"], true);
        EXPECT_EQ(objects[0]["serial"], "MT7-000042");
        EXPECT_EQ(objects[0]["port"].toString().toStdString(), headset.port());
        // Checks that the key is absent, not merely null: a headset that can be opened has no
        // reason to give.
        EXPECT_FALSE(objects[0].contains("reason"));
    }
    // Checked after both runs, so neither the plain nor the JSON form of list may have written
    // anything, although each shows the product and the version.
    EXPECT_TRUE(headset.received(0).empty());
    EXPECT_TRUE(headset.received(1).empty());
}

TEST_F(Cli, ListShowsTwoHeadsetsEachWithItsSerialAndPort) {
    Headset a1(bed, Named("A1", false));
    Headset b2(bed, Named("B2", false));
    std::vector<std::string> lines;
    std::vector<std::pair<QString, QString>> objects;
    for (const Headset* h : {&a1, &b2}) {
        const std::string serial = h->config().identity.serial;
        lines.push_back("Model 7\tV_100\t1a2b:3c4d\t" + h->nodes()[0] + "," + h->nodes()[1] + "\tok\t" + serial + "\t" +
                        h->port());
        objects.emplace_back(QString::fromStdString(serial), QString::fromStdString(h->port()));
    }
    CliProcess text(folder.cli(), {"list"});
    EXPECT_EQ(text.Wait(), 0) << text.err();
    std::vector<std::string> shown = text.OutLines();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, lines);
    CliProcess json(folder.cli(), {"list", "--json"});
    EXPECT_EQ(json.Wait(), 0) << json.err();
    std::vector<std::pair<QString, QString>> shownObjects;
    for (const QJsonObject& object : JsonLines(json))
        shownObjects.emplace_back(object["serial"].toString(), object["port"].toString());
    // Pairs compare by serial first, so sorting puts A1 before B2, the order in which the expected
    // pairs were added, whichever of the two the command listed first.
    std::sort(shownObjects.begin(), shownObjects.end());
    EXPECT_EQ(shownObjects, objects);
}

// The headset's strings are outside text: their control characters reach
// the terminal escaped, in list's one line per headset (its TABs still
// separate the columns) and in the error line; JSON carries them as they are.
TEST_F(Cli, ControlCharactersInTheHeadsetsStringsAreShownEscaped) {
    Config config;
    config.identity.product = "Mod\xC3\xA8le\x1b]0;title\x07 \r7";
    config.identity.serial = "A1\tB2\nC3\x1b[2J\x7f\xC2\x9B\\x1b\xFF";
    Headset headset(bed, config);
    const std::string product = "Mod\xC3\xA8le\\x1b]0;title\\x07 \\r7";
    const std::string serial = "A1\\tB2\\nC3\\x1b[2J\\x7f\\u009b\\\\x1b\\xff";
    const auto noRawControl = [](const std::string& text) {
        for (char c : text)
            if (c != '\t' && c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) return false;
        return std::string_view(text).find("\xC2\x9B") == std::string_view::npos;
    };
    {
        CliProcess list(folder.cli(), {"list"});
        EXPECT_EQ(list.Wait(), 0) << list.err();
        const std::vector<std::string> expected = {product + "\tV_100\t1a2b:3c4d\t" + headset.nodes()[0] + "," +
                                                   headset.nodes()[1] + "\tok\t" + serial + "\t" + headset.port()};
        EXPECT_EQ(list.OutLines(), expected);
        EXPECT_TRUE(noRawControl(list.out())) << list.out();
    }
    {
        CliProcess list(folder.cli(), {"list", "--json"});
        EXPECT_EQ(list.Wait(), 0) << list.err();
        const std::vector<QJsonObject> objects = JsonLines(list);
        ASSERT_EQ(objects.size(), 1u) << list.out();
        EXPECT_EQ(objects[0]["product"].toString().toStdString(), config.identity.product);
    }
    {
        SCOPED_TRACE("the error line of a headset without its image");
        CliProcess upgrade(folder.cli(), {"upgrade"});
        EXPECT_EQ(upgrade.Wait(), 3);
        EXPECT_EQ(upgrade.err().rfind("qelvaro-cli: No upgrade files found ! Put the image for \"" + product +
                                          "\" as \"" + product + ".bin\" into ",
                                      0),
                  0u)
            << upgrade.err();
        EXPECT_EQ(std::count(upgrade.err().begin(), upgrade.err().end(), '\n'), 1) << upgrade.err();
        EXPECT_TRUE(noRawControl(upgrade.err())) << upgrade.err();
    }
}

// list, --help and --version are run for their output: one that cannot be
// written ends them with 74, said on standard error. An upgrade goes on and
// ends with its result's status, and says that its output is lost.
TEST_F(Cli, OutputThatCannotBeWrittenIsTold) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    // Writing to /dev/full fails with the error "no space left on device", which makes a full disk
    // easy to reproduce. The text is shared because the rows differ only in what follows it.
    const std::string full = "qelvaro-cli: cannot write to standard output: No space left on device";
    const struct {
        std::vector<std::string> args;
        const char* output;
        int status;
        std::string says;
    } cases[] = {
        {{"list"}, "/dev/full", 74, full + "\n"},
        {{"list"}, "-", 74, "qelvaro-cli: cannot write to standard output: it is closed\n"},
        {{"--help"}, "/dev/full", 74, full + "\n"},
        {{"--version"}, "/dev/full", 74, full + "\n"},
        {{"upgrade"}, "/dev/full", 0, full + "; the upgrade went on, and the exit status is its result\n"},
    };
    for (const auto& c : cases) {
        // Labels the row the way it would be typed in a shell, for example "list >/dev/full", or
        // "list >&-" for a closed standard output.
        SCOPED_TRACE(c.args.front() + (c.output == std::string("-") ? " >&-" : std::string(" >") + c.output));
        CliStart start;
        start.output = c.output;
        CliProcess cli(folder.cli(), c.args, start);
        EXPECT_EQ(cli.Wait(), c.status);
        // Compared in full, so the loss of output must be reported once and not again for each
        // line that could not be written.
        EXPECT_EQ(cli.err(), c.says);
    }
    // Only the upgrade row sends an image, so one check after the loop is enough to show that the
    // lost output did not harm the download.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
}

// "--console -": the library's console texts go to standard output, with
// the command's own lines.
TEST_F(Cli, TheLibrarysConsoleTextsGoToStandardOutputWithConsoleDash) {
    WriteImage();
    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade", "--console", "-"});
    ASSERT_EQ(cli.Wait(), 0) << cli.err();
    // This line comes from the library and not from the command; for the fixture's image it reads
    // "size:2525".
    EXPECT_NE(cli.out().find("size:" + std::to_string(image.size()) + "\n"), std::string::npos) << cli.out();
    EXPECT_TRUE(HasLine(cli, "Successful: ")) << cli.out();
    EXPECT_FALSE(fs::exists("-")) << "no file named \"-\"";
}

TEST_F(Cli, UsageErrorsEndWithStatus64) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"flash"},
                                               {"upgrade", "--index", "-1"},
                                               {"upgrade", "--wait"},
                                               {"list", "--index", "1"},
                                               {"upgrade", "--json", "--console", "-"},
                                               {"--version", "extra"}}) {
        CliProcess cli(folder.cli(), args);
        EXPECT_EQ(cli.Wait(), 64);
        EXPECT_NE(cli.err().find("usage: qelvaro-cli"), std::string::npos);
    }
    CliProcess help(folder.cli(), {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.out().find("Exit status:"), std::string::npos);
    EXPECT_NE(help.out().find("\n  74   "), std::string::npos) << "the status of output that cannot be written";
    // A verb's --help is its own, short one.
    CliProcess station(folder.cli(), {"station", "--count", "2", "--help"});
    EXPECT_EQ(station.Wait(), 0);
    EXPECT_EQ(station.out().rfind("usage: qelvaro-cli station [--count N]", 0), 0u) << station.out();
    EXPECT_NE(station.out().find("\n  --slots FILE "), std::string::npos) << station.out();
    EXPECT_EQ(station.out().find("--serial"), std::string::npos) << station.out();
    EXPECT_LT(std::count(station.out().begin(), station.out().end(), '\n'),
              std::count(help.out().begin(), help.out().end(), '\n') / 2);
    CliProcess version(folder.cli(), {"--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.out().rfind("qelvaro-cli ", 0), 0u);
}

// Without rights to the headset's nodes, list and upgrade say so in the
// same one line, with advice that fits where the user is: at the seat the
// udev rule gives access; over ssh or without a seat only root or a user
// with rights to the nodes can open them. Runs as a user
// (upgrade_tool_cli_rights_test): root opens every node.
TEST_F(Cli, WithoutRightsListAndUpgradeSayWhatToDoInOneLine) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
    WriteImage();
    Config config;
    config.access.locked = true;
    Headset headset(bed, config);
    const std::string denied =
        "qelvaro-cli: the headset is present but cannot be opened: permission denied on " + headset.nodes()[0] + ". ";
    const struct {
        const char* where;
        std::vector<std::string> environment;
        const char* advice;
    } cases[] = {
        {"at the seat", {"XDG_SEAT=seat0", "SSH_CONNECTION"}, "Install the package's udev rule"},
        {"over ssh", {"XDG_SEAT=seat0", "SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22"}, "You are not at the seat"},
        {"without a seat", {"XDG_SEAT", "SSH_CONNECTION"}, "You are not at the seat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        CliStart start;
        start.environment = c.environment;
        CliProcess list(folder.cli(), {"list"}, start);
        EXPECT_EQ(list.Wait(), 4);
        EXPECT_EQ(list.err().rfind(denied + c.advice, 0), 0u) << list.err();
        EXPECT_EQ(std::count(list.err().begin(), list.err().end(), '\n'), 1) << list.err();
        CliProcess upgrade(folder.cli(), {"upgrade"}, start);
        EXPECT_EQ(upgrade.Wait(), 4);
        EXPECT_EQ(upgrade.err(), list.err()) << "the same line";
        CliProcess check(folder.cli(), {"check"}, start);
        EXPECT_EQ(check.Wait(), 4);
        EXPECT_NE(check.out().find(": no access: " + denied.substr(13) + c.advice), std::string::npos) << check.out();
    }
    EXPECT_TRUE(headset.received(0).empty());
}

// --all and the station meet this user's missing rights as theirs, not the
// headset's: one line says what to fix, status 4, and no headset is failed
// or set aside; nothing reaches it.
TEST_F(Cli, WithoutRightsAllAndTheStationSayWhatToFixAndSetNothingAside) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every node";
    WriteImage();
    Config config;
    config.access.locked = true;
    Headset headset(bed, config);
    CliStart start;
    start.environment = {"XDG_SEAT=seat0", "SSH_CONNECTION"};
    const std::string said = "the headset is present but cannot be opened: permission denied on " + headset.nodes()[0] +
                             ". Install the package's udev rule";

    CliProcess all(folder.cli(), {"upgrade", "--all"}, start);
    EXPECT_EQ(all.Wait(), 4);
    EXPECT_NE(all.err().find(said), std::string::npos) << all.err();
    EXPECT_EQ(std::count(all.err().begin(), all.err().end(), '\n'), 1) << all.err();
    EXPECT_EQ(all.out().find("Failed"), std::string::npos) << all.out();

    CliProcess station(folder.cli(), {"station"}, start);
    ASSERT_TRUE(station.ReadUntil([&] { return station.err().find(said) != std::string::npos; })) << station.err();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 4);
    EXPECT_EQ(std::count(station.err().begin(), station.err().end(), '\n'), 1) << "told once: " << station.err();
    EXPECT_EQ(station.out().find("FAILED"), std::string::npos) << station.out();
    EXPECT_EQ(station.out().find("put it aside"), std::string::npos) << station.out();
    EXPECT_NE(station.out().find("station ended: 0 done, 0 up to date, 0 failed"), std::string::npos) << station.out();
    EXPECT_TRUE(headset.received(0).empty());
}

}  // namespace

namespace {

// The progress the command's JSON has told so far, in order.
std::vector<int> PercentsTold(const CliProcess& cli) {
    std::vector<int> told;
    for (const std::string& line : cli.OutLines()) {
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (object.value("event").toString() == "progress") told.push_back(object.value("percent").toInt());
    }
    return told;
}

// A download killed at 30 % has begun and never ended: the history, list and
// the station at the headset's next arrival tell it as interrupted, with
// the progress reached, and say to upgrade it again.
TEST_F(Cli, AnUpgradeKilledDuringItsDownloadIsToldAsInterrupted) {
    fs::remove(HistoryFilePath());  // the case's own, from an earlier run
    const std::vector<uint8_t> big = Image(63 * 1500, 4);
    folder.WriteFile("Model 7.bin", big);
    Config config = Succeeding(big.size(), true);
    config.identity.serial = "K1";
    auto headset = std::make_unique<Headset>(bed, config);
    CliProcess killed(folder.cli(), {"upgrade", "--json"});
    ASSERT_TRUE(killed.ReadUntil([&] {
        const std::vector<int> told = PercentsTold(killed);
        return !told.empty() && told.back() >= 30;
    })) << killed.err();
    killed.Signal(SIGKILL);
    killed.Wait();
    ASSERT_TRUE(killed.killedBySignal());
    // A begun record keeps a progress the command told before it, the first
    // one at least 10 % past the record before (a loaded machine may skip
    // some on the way).
    const std::vector<int> told = PercentsTold(killed);

    CliProcess history(folder.cli(), {"history", "--json"});
    EXPECT_EQ(history.Wait(), 0) << history.err();
    const std::vector<QJsonObject> records = JsonLines(history);
    ASSERT_EQ(records.size(), 1u) << history.out();
    EXPECT_EQ(records[0].value("outcome").toString(), "interrupted");
    EXPECT_EQ(records[0].value("serial").toString(), "K1");
    const int progress = records[0].value("progress").toInt();
    EXPECT_GT(progress, 0);
    EXPECT_NE(std::find(told.begin(), told.end(), progress), told.end()) << progress;

    CliProcess list(folder.cli(), {"list", "--json"});
    EXPECT_EQ(list.Wait(), 0) << list.err();
    const std::vector<QJsonObject> listed = JsonLines(list);
    ASSERT_EQ(listed.size(), 1u) << list.out();
    EXPECT_EQ(listed[0].value("interrupted").toObject().value("progress"), records[0].value("progress"));
    EXPECT_EQ(listed[0].value("serial").toString(), "K1") << "its other fields as they are";
    CliProcess plainList(folder.cli(), {"list"});
    EXPECT_EQ(plainList.Wait(), 0);
    EXPECT_NE(plainList.out().find("its last upgrade was interrupted at "), std::string::npos) << plainList.out();

    CliProcess check(folder.cli(), {"check", "--json"});
    EXPECT_EQ(check.Wait(), 0) << check.err();
    const std::vector<QJsonObject> checked = JsonLines(check);
    ASSERT_FALSE(checked.empty()) << check.out();
    EXPECT_EQ(checked[0].value("interrupted").toObject().value("progress"), records[0].value("progress"))
        << check.out();
    EXPECT_EQ(checked[0].value("decision").toString(), "due");

    // Plugged in again at the station: said at its arrival, and upgraded.
    headset = std::make_unique<Headset>(bed, config);
    CliProcess station(folder.cli(), {"station", "--count", "1"});
    EXPECT_EQ(station.Wait(), 0) << station.err();
    EXPECT_NE(station.out().find(": its last upgrade was interrupted at "), std::string::npos) << station.out();
    EXPECT_TRUE(std::equal(big.begin(), big.end(), headset->image().begin()));
    CliProcess after(folder.cli(), {"list", "--json"});
    EXPECT_EQ(after.Wait(), 0);
    EXPECT_FALSE(JsonLines(after).at(0).contains("interrupted")) << "its last upgrade is the station's";
}

}  // namespace
