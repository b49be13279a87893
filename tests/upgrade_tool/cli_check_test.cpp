// qelvaro-cli check on the real stack: real minisign keys and signatures,
// the real command beside simulated headsets. It tells what an upgrade
// would decide for each headset, and no headset receives anything, not even
// a session start.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "minisign.h"

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

// Nothing at all reached the headset, on any of its interfaces.
bool ReceivedNothing(const Headset& headset) {
    // The count comes from the headset's own configuration, so a headset set up with more
    // interfaces than two is checked on all of them.
    for (std::size_t iface = 0; iface < headset.config().interfaces.size(); ++iface)
        if (!headset.received(iface).empty()) return false;
    return true;
}

// Filters the parsed JSON lines down to the per-headset objects, so a test can compare the number
// of events with the number of headsets. An object with no "event" member is dropped too, because
// a missing value differs from "headset".
std::vector<QJsonObject> HeadsetEvents(const CliProcess& cli) {
    std::vector<QJsonObject> events = JsonLines(cli);
    std::erase_if(events, [](const QJsonObject& event) { return event["event"] != "headset"; });
    return events;
}

// Holds what both kinds of test share: the simulated USB bed, a program folder, an image and a key
// pair. Nothing is installed or written by SetUp; each test calls InstallKey and WriteImage as its
// case needs.
class CheckBed : public ::testing::Test {
protected:
    TestBed bed;
    CliProgramFolder folder;
    // 63 * 40 + 5 makes 2525 bytes, the number the JSON's "size" is later compared with.
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 3);
    KeyPair maker;

    void SetUp() override {
        // The pair is made beside the program folder, not in it, so the command finds no key until
        // InstallKey copies one in.
        maker = MakeKeyPair(folder.path().parent_path(), "maker");
        // A fatal failure here keeps the test body from running. The id is later compared with the
        // "signer" the command reports.
        ASSERT_EQ(maker.id.size(), 16u);
    }

    // Only the public half is copied. Call it once per test: copy_file throws when the target
    // already exists.
    void InstallKey() const {
        fs::create_directories(folder.path() / "keys");
        fs::copy_file(maker.pub, folder.path() / "keys" / "maker.pub");
    }

    // The image, signed for a headset with this trusted comment (empty: unsigned).
    void WriteImage(const std::string& comment) const {
        // The file must be there first, since the signature is made from its path.
        folder.WriteFile("Model 7.bin", image);
        if (comment.empty()) return;
        // A failed assertion returns from this helper only; the test is marked as failed but its
        // body continues.
        ASSERT_TRUE(SignImage(maker, folder.path() / "Model 7.bin", comment));
    }

    Config Plugged(const std::string& serial, std::uint16_t version) const {
        Config config = Succeeding(image.size());
        config.identity.serial = serial;
        config.identity.version = version;
        return config;
    }
};

// One headset a row, one decision each.
struct Row {
    const char* id;
    bool keyInstalled;
    // Three cases: nullptr leaves the file out, "" writes a Model 7.bin of zero bytes, and a name
    // writes the real image.
    const char* imageFile;  // nullptr: none
    std::string comment;    // the signature's trusted comment; empty: unsigned
    std::uint16_t headsetVersion;
    int status;
    const char* decision;  // as the JSON names it
    const char* outcome;   // the verdict an upgrade would end with; nullptr: due
    // Looked for anywhere in the line that starts with that label, so part of the message is
    // enough, as in "made for another model".
    const char* says;      // the decision's line, after "<serial> on <port>: "
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failure would print the row's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.id; }

// Must stay above kRows, whose comments are built from it when the program starts.
const std::string kModel7 = "product=\"Model 7\" id=1a2b:3c4d";

// The versions decide between rows with the same signer: an image of 0101 is due for a headset at
// 0x0100 and up to date at 0x0101, while an image of 0100 is refused at 0x0101. Up to date carries
// an outcome yet ends with status 0; only refusals end with 3.
const Row kRows[] = {
    {"Due", true, "Model 7.bin", kModel7 + " version=0101", 0x0100, 0, "due", nullptr,
     "due: would upgrade V_100 -> V_101"},
    {"DueUnsigned", false, "Model 7.bin", "", 0x0100, 0, "due", nullptr,
     "due: would upgrade V_100 with an unsigned image"},
    {"UpToDate", true, "Model 7.bin", kModel7 + " version=0101", 0x0101, 0, "up-to-date", "up-to-date",
     "up to date: V_101, nothing would be sent"},
    {"Older", true, "Model 7.bin", kModel7 + " version=0100", 0x0101, 3, "refused", "image-older",
     "refused (image-older): the firmware image is not sent: the image announces V_100, older than the headset's "
     "V_101"},
    {"UnsignedWithAKeyInstalled", true, "Model 7.bin", "", 0x0100, 3, "refused", "image-refused",
     "refused (image-refused): the firmware image is not sent: "},
    {"AnotherModel", true, "Model 7.bin", "product=\"Model 8\" id=1a2b:3c4d version=0101", 0x0100, 3, "refused",
     "image-refused", "made for another model"},
    {"NoImage", true, nullptr, "", 0x0100, 3, "refused", "firmware-missing",
     "refused (firmware-missing): no firmware image for the headset: Model 7.bin; install the firmware image"},
    {"EmptyImage", false, "", "", 0x0100, 3, "refused", "firmware-unusable",
     "refused (firmware-unusable): the firmware image cannot be sent: "},
};

class CheckDecides : public CheckBed, public ::testing::WithParamInterface<Row> {};

TEST_P(CheckDecides, AsAnUpgradeWouldAndSendsNothing) {
    const Row& row = GetParam();
    if (row.keyInstalled) InstallKey();
    if (row.imageFile && *row.imageFile) WriteImage(row.comment);
    if (row.imageFile && !*row.imageFile) folder.WriteFile("Model 7.bin", {});
    Headset headset(bed, Plugged("A1", row.headsetVersion));
    const std::string label = "A1 on " + headset.port() + ": ";

    CliProcess text(folder.cli(), {"check"});
    EXPECT_EQ(text.Wait(), row.status) << text.out() << text.err();
    const auto lines = text.OutLines();
    // rfind with position 0 matches only at the start of the line, so the decision must stand on
    // the line labelled with this headset's serial and port.
    const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(label, 0) == 0 && line.find(row.says) != std::string::npos;
    });
    EXPECT_TRUE(said) << text.out();
    EXPECT_EQ(text.err().empty(), row.status == 0) << "one error line with a status other than 0: " << text.err();

    // The second run meets the same folder and headset, so the JSON must give the same decision
    // and status as the text.
    CliProcess json(folder.cli(), {"check", "--json"});
    EXPECT_EQ(json.Wait(), row.status) << json.err();
    const std::vector<QJsonObject> events = HeadsetEvents(json);
    ASSERT_EQ(events.size(), 1u) << json.out();
    const QJsonObject& event = events[0];
    EXPECT_EQ(event["serial"], "A1");
    EXPECT_EQ(event["port"].toString().toStdString(), headset.port());
    EXPECT_EQ(event["product"], "Model 7");
    EXPECT_EQ(event["decision"].toString().toStdString(), row.decision);
    // Due depends on the missing outcome, not on the status: the UpToDate row ends with 0 and is
    // still not due.
    EXPECT_EQ(event["due"], row.outcome == nullptr);
    EXPECT_EQ(event["file"], "Model 7.bin");
    if (row.outcome)
        EXPECT_EQ(event["outcome"].toString().toStdString(), row.outcome);
    else
        EXPECT_FALSE(event.contains("outcome"));
    if (row.imageFile && *row.imageFile) {
        EXPECT_EQ(event["size"].toInteger(), static_cast<qint64>(image.size()));
        EXPECT_EQ(event["sha256"].toString().size(), 64);
    }
    // A refusal does not hide the signer: the AnotherModel row is refused, yet its signature
    // verifies and the maker's id is expected. Rows without an image expect "unsigned".
    const bool trustedSignature = row.keyInstalled && !row.comment.empty();
    EXPECT_EQ(event["signer"].toString().toStdString(), trustedSignature ? maker.id : "unsigned");

    // Checked after both runs, so it covers the text and the JSON form.
    EXPECT_TRUE(ReceivedNothing(headset)) << "not even a session start";
}

// The row's id becomes the end of the test's name, so ids must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Check, CheckDecides, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.id); });

// Several headsets: one object each, the decision of each; one refused
// makes the status 3. Their strings reach the terminal escaped.
TEST_F(CheckBed, EveryHeadsetPresentIsCheckedAndTheChosenOneAlone) {
    InstallKey();
    WriteImage(kModel7 + " version=0101");
    Headset a1(bed, Plugged("A1", 0x0100));
    Headset b2(bed, Plugged("B2", 0x0101));
    // With the image at 0101, the three headsets at 0100, 0101 and 0102 give one of each decision.
    // This serial also holds an escape sequence that would clear a terminal.
    Headset hostile(bed, Plugged("C3\x1b[2J", 0x0102));

    CliProcess json(folder.cli(), {"check", "--json"});
    EXPECT_EQ(json.Wait(), 3) << json.err();
    std::vector<std::string> decisions;
    for (const QJsonObject& event : HeadsetEvents(json))
        decisions.push_back(event["serial"].toString().toStdString() + " " +
                            event["decision"].toString().toStdString());
    // Sorted so that the test does not depend on the order in which headsets are listed.
    std::sort(decisions.begin(), decisions.end());
    EXPECT_EQ(decisions, (std::vector<std::string>{"A1 due", "B2 up-to-date", "C3\x1b[2J refused"}));

    CliProcess text(folder.cli(), {"check"});
    EXPECT_EQ(text.Wait(), 3);
    EXPECT_EQ(text.out().find('\x1b'), std::string::npos) << "escaped";
    EXPECT_NE(text.out().find("C3\\x1b[2J on " + hostile.port() + ": refused (image-older)"), std::string::npos)
        << text.out();
    EXPECT_NE(text.out().find("check: 1 due, 1 up to date, 1 refused; nothing was sent"), std::string::npos)
        << text.out();
    EXPECT_NE(text.err().find("C3\\x1b[2J on " + hostile.port() + " (image-older)"), std::string::npos) << text.err();

    // Both choices leave out the refused C3, so the status falls from 3 to 0.
    for (const auto& [args, serial] : {std::pair{std::vector<std::string>{"check", "--serial", "B2"}, "B2"},
                                       std::pair{std::vector<std::string>{"check", "--port", a1.port()}, "A1"}}) {
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        CliProcess chosen(folder.cli(), withJson);
        EXPECT_EQ(chosen.Wait(), 0) << chosen.err();
        const std::vector<QJsonObject> events = HeadsetEvents(chosen);
        ASSERT_EQ(events.size(), 1u) << chosen.out();
        EXPECT_EQ(events[0]["serial"], serial);
    }
    for (const Headset* headset : {&a1, &b2, &hostile}) EXPECT_TRUE(ReceivedNothing(*headset));
}

TEST_F(CheckBed, NoHeadsetPresentEndsWithStatus2) {
    // With an image in place and no key installed, status 2 can only come from the absent headset.
    WriteImage("");
    {
        CliProcess none(folder.cli(), {"check"});
        EXPECT_EQ(none.Wait(), 2);
        EXPECT_NE(none.err().find("no headset 1a2b:3c4d is present: plug it in"), std::string::npos) << none.err();
    }
    Headset a1(bed, Plugged("A1", 0x0100));
    CliProcess other(folder.cli(), {"check", "--serial", "Z9"});
    EXPECT_EQ(other.Wait(), 2);
    EXPECT_NE(other.err().find("no headset 1a2b:3c4d with serial Z9 is present"), std::string::npos) << other.err();
    EXPECT_TRUE(ReceivedNothing(a1));
}

}  // namespace
