// The image check of qelvaro-cli upgrade on the real stack: real minisign
// keys and signatures, the real command beside the simulated headset. An
// image that is not sent leaves the headset untouched: not even a session
// start reaches it. Every outcome is one record in the user's history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "HistoryDatabase.h"
#include "cli_headsets.h"
#include "cli_process.h"
#include "headset_sim/headset.h"
#include "minisign.h"
#include "own_folder.h"

namespace {

using headset_sim::Answer;
using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

// The part of the trusted comment that names the headset. Cases add a version to it; used alone,
// it is the comment that announces no version.
const std::string kForModel7 = "product=\"Model 7\" id=1a2b:3c4d";

// Forger: the stranger's key under the trusted key's id.
enum class Signer { None, Trusted, Stranger, Legacy, Forger };
// Both changes are made after signing, so the signature file stays as it was and no longer fits
// the image.
enum class After { Nothing, ByteChanged, Truncated };

struct Case {
    const char* id;
    const char* name;
    bool keyInstalled;
    Signer signer;
    std::string comment;  // the trusted comment
    After after;          // what happens to the image once it is signed
    std::vector<std::string> flags;
    std::optional<std::uint16_t> backWith;  // the version the headset restarts into (nullopt: 0101)
    bool refuses;                           // the headset refuses update mode
    int status;
    bool sent;             // the image reached the headset, whole
    std::string says;      // on standard output or standard error
    std::string recorded;  // the history record's outcome
    bool json = false;     // run with --json: the result event is the verdict, as recorded
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"NoKeyUnsigned",
     "no key, unsigned",
     false,
     Signer::None,
     "",
     After::Nothing,
     {},
     {},
     false,
     0,
     true,
     "unsigned",
     "successful"},
    {"SignedForThisHeadset",
     "signed for this headset",
     true,
     Signer::Trusted,
     kForModel7 + " version=0101",
     After::Nothing,
     {},
     {},
     false,
     0,
     true,
     "Verified: Model 7 V_101 (was V_100)",
     "successful"},
    {"CameBackWithAnotherVersion",
     "came back with another version",
     true,
     Signer::Trusted,
     kForModel7 + " version=0102",
     After::Nothing,
     {},
     {},
     false,
     6,
     true,
     "the headset came back with V_101, the image announced V_102",
     "version-unexpected",
     true},
    {"HeadsetRefuses",
     "headset refuses",
     true,
     Signer::Trusted,
     kForModel7 + " version=0101",
     After::Nothing,
     {},
     {},
     true,
     1,
     false,
     "the headset refused update mode",
     "refused"},
    {"KeyButNoSignature",
     "key but no signature",
     true,
     Signer::None,
     "",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "is not signed",
     "image-refused"},
    {"ImageChangedAfterSigning",
     "image changed after signing",
     true,
     Signer::Trusted,
     kForModel7 + " version=0101",
     After::ByteChanged,
     {},
     {},
     false,
     3,
     false,
     "does not match its signature",
     "image-refused"},
    {"ImageCutShort",
     "image cut short",
     true,
     Signer::Trusted,
     kForModel7 + " version=0101",
     After::Truncated,
     {},
     {},
     false,
     3,
     false,
     "does not match its signature",
     "image-refused"},
    {"UnknownKey",
     "unknown key",
     true,
     Signer::Stranger,
     kForModel7 + " version=0101",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "which is not installed",
     "image-refused"},
    {"LegacySignature",
     "legacy signature",
     true,
     Signer::Legacy,
     kForModel7 + " version=0101",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "legacy minisign signature",
     "image-refused"},
    {"AnotherProduct",
     "another product",
     true,
     Signer::Trusted,
     "product=\"Model 8\" id=1a2b:3c4d version=0101",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "made for another model",
     "image-refused"},
    {"AnotherVidPid",
     "another vid:pid",
     true,
     Signer::Trusted,
     "product=\"Model 7\" id=1a2b:3c4e version=0101",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "made for another model",
     "image-refused"},
    {"NoVersionAnnounced",
     "no version announced",
     true,
     Signer::Trusted,
     kForModel7,
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "does not say which headset",
     "image-refused"},
    {"SameVersion",
     "same version",
     true,
     Signer::Trusted,
     kForModel7 + " version=0100",
     After::Nothing,
     {},
     {},
     false,
     0,
     false,
     "Up to date: Model 7 V_100",
     "up-to-date"},
    {"SameVersionReinstall",
     "same version, --reinstall",
     true,
     Signer::Trusted,
     kForModel7 + " version=0100",
     After::Nothing,
     {"--reinstall"},
     0x0100,
     false,
     0,
     true,
     "Verified: Model 7 V_100 (was V_100)",
     "successful"},
    {"Older",
     "older",
     true,
     Signer::Trusted,
     kForModel7 + " version=00ff",
     After::Nothing,
     {},
     {},
     false,
     3,
     false,
     "announces V_ff, older than the headset's V_100",
     "image-older"},
    {"OlderAllowOlder",
     "older, --allow-older",
     true,
     Signer::Trusted,
     kForModel7 + " version=00ff",
     After::Nothing,
     {"--allow-older"},
     0x00ff,
     false,
     0,
     true,
     "Verified: Model 7 V_ff (was V_100)",
     "successful"},
};

// A program folder and a test bed, with a trusted and a stranger's key made.
class CliImageBed : public ::testing::Test {
protected:
    TestBed bed;
    CliProgramFolder folder;
    const std::vector<uint8_t> image = Image(63 * 40 + 5, 2);
    std::vector<fs::path> made;
    KeyPair trusted, stranger;

    void SetUp() override {
        const fs::path keysMade = Fresh("made-keys");
        trusted = MakeKeyPair(keysMade, "trusted");
        stranger = MakeKeyPair(keysMade, "stranger");
        ASSERT_EQ(trusted.id.size(), 16u);
        ASSERT_EQ(stranger.id.size(), 16u);
    }

    ~CliImageBed() override {
        for (const fs::path& path : made) fs::remove_all(path);
    }

    // Gives an empty folder beside the program folder, not inside it, so keys and history never
    // mix with the files the command is started among. Calling it again with the same name empties
    // the folder, which is how each case starts without a history.
    fs::path Fresh(const std::string& name) {
        const fs::path path = folder.path().parent_path() / name;
        fs::remove_all(path);
        fs::create_directories(path);
        made.push_back(path);
        return path;
    }
};

class CliImage : public CliImageBed, public ::testing::WithParamInterface<Case> {};

TEST_P(CliImage, OnlyAnImageThatPassesIsSentAndEveryOutcomeIsRecorded) {
    const Case& c = GetParam();
    const fs::path imagePath = folder.path() / "Model 7.bin";
    folder.WriteFile("Model 7.bin", image);
    if (c.keyInstalled) {
        fs::create_directories(folder.path() / "keys");
        fs::copy_file(trusted.pub, folder.path() / "keys" / "maker.pub");
    }
    if (c.signer != Signer::None) {
        ASSERT_TRUE(SignImage(c.signer == Signer::Stranger ? stranger : trusted, imagePath, c.comment,
                              c.signer == Signer::Legacy));
    }
    std::vector<uint8_t> sent = image;
    if (c.after == After::ByteChanged) sent[100] ^= 1;
    if (c.after == After::Truncated) sent.resize(sent.size() - 63);
    if (c.after != After::Nothing) folder.WriteFile("Model 7.bin", sent);

    Config config = Succeeding(sent.size());
    if (c.backWith) config.restart.version = *c.backWith;
    if (c.refuses) config.script.answer = Answer::Refuse;
    Headset headset(bed, config);
    const fs::path state = Fresh("state");
    CliStart start;
    start.environment = {"XDG_STATE_HOME=" + state.string()};
    std::vector<std::string> args = {"upgrade", "--verify-timeout", "10"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    if (c.json) args.push_back("--json");
    CliProcess cli(folder.cli(), args, start);
    EXPECT_EQ(cli.Wait(), c.status) << cli.out() << cli.err();
    if (c.json) {
        const std::vector<QJsonObject> events = JsonLines(cli);
        const auto result =
            std::find_if(events.begin(), events.end(), [](const auto& e) { return e["event"] == "result"; });
        ASSERT_NE(result, events.end()) << cli.out();
        EXPECT_EQ((*result)["ok"], c.status == 0) << "ok only for a verdict that is a success";
        EXPECT_EQ((*result)["outcome"].toString().toStdString(), c.recorded);
    }
    EXPECT_NE((cli.out() + cli.err()).find(c.says), std::string::npos) << cli.out() << cli.err();
    if (c.sent) {
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), headset.image().begin()));
    } else if (!c.refuses) {
        EXPECT_TRUE(headset.received(0).empty()) << "nothing, not even a session start, reaches the headset";
    }

    const HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
    ASSERT_EQ(history.records.size(), 1u) << "one record per upgrade tried";
    const HistoryRecord& record = history.records[0];
    EXPECT_EQ(record.outcome, c.recorded);
    EXPECT_EQ(record.program, "command");
    EXPECT_EQ(record.product, "Model 7");
    EXPECT_EQ(record.versionBefore, "V_100");
    EXPECT_EQ(record.image, "Model 7.bin");
    EXPECT_EQ(record.imageSize, sent.size());
    EXPECT_EQ(record.imageSha256.size(), 64u);
    // The key the signature names, once a key is installed to read it by.
    const std::string signer = !c.keyInstalled || c.signer == Signer::None ? "unsigned"
                               : c.signer == Signer::Stranger              ? stranger.id
                                                                           : trusted.id;
    EXPECT_EQ(record.signature, signer);
    EXPECT_EQ(record.versionAfter.has_value(), c.sent) << "a version after only when the restart was checked";
}

INSTANTIATE_TEST_SUITE_P(CliImage, CliImage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

// A history that cannot be written is told for every verdict, the refusals
// before anything reaches the headset included, and changes no exit status.
class UnwritableHistory : public CliImageBed, public ::testing::WithParamInterface<Case> {};

TEST_P(UnwritableHistory, IsToldForEveryVerdict) {
    const Case& c = GetParam();
    const fs::path imagePath = folder.path() / "Model 7.bin";
    folder.WriteFile("Model 7.bin", image);
    fs::create_directories(folder.path() / "keys");
    fs::copy_file(trusted.pub, folder.path() / "keys" / "maker.pub");
    if (c.signer != Signer::None) {
        ASSERT_TRUE(SignImage(trusted, imagePath, c.comment));
    }
    Headset headset(bed, Succeeding(image.size()));
    // A state folder that is a file: nothing can be made in it.
    const fs::path state = Fresh("state") / "not-a-folder";
    std::ofstream(state) << "x";
    CliStart start;
    start.environment = {"XDG_STATE_HOME=" + state.string()};
    CliProcess cli(folder.cli(), {"upgrade", "--verify-timeout", "10"}, start);
    EXPECT_EQ(cli.Wait(), c.status) << cli.out() << cli.err();
    EXPECT_NE(cli.err().find("the upgrade history"), std::string::npos) << cli.err();
    EXPECT_NE((cli.out() + cli.err()).find(c.says), std::string::npos) << cli.out() << cli.err();
}

std::vector<Case> CasesNamed(std::initializer_list<std::string_view> ids) {
    std::vector<Case> named;
    for (const Case& c : kCases)
        if (std::find(ids.begin(), ids.end(), c.id) != ids.end()) named.push_back(c);
    return named;
}

INSTANTIATE_TEST_SUITE_P(CliImage, UnwritableHistory,
                         ::testing::ValuesIn(CasesNamed({"SignedForThisHeadset", "KeyButNoSignature", "SameVersion",
                                                         "Older"})),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

// The image's file written into while its download runs, in place (as cp
// over it does) or at its end: the headset gets the bytes that were checked,
// byte for byte, and nothing else; the history names them. A headset made to
// wait for the longer file gets no more, and the upgrade fails.
struct Attack {
    const char* name;
    int atPercent;
    bool inPlace;  // else 64 KiB appended, which the headset waits for
    int status;
};

class ImageWrittenDuringTheDownload : public CliImageBed, public ::testing::WithParamInterface<Attack> {};

TEST_P(ImageWrittenDuringTheDownload, SendsTheCheckedBytes) {
    const Attack& c = GetParam();
    const std::vector<uint8_t> signedBytes = Image(63 * 1500, 7);
    const fs::path imagePath = folder.path() / "Model 7.bin";
    folder.WriteFile("Model 7.bin", signedBytes);
    fs::create_directories(folder.path() / "keys");
    fs::copy_file(trusted.pub, folder.path() / "keys" / "maker.pub");
    ASSERT_TRUE(SignImage(trusted, imagePath, kForModel7 + " version=0101"));
    const fs::path signedCopy = Fresh("signed") / "copy.bin";
    fs::copy_file(imagePath, signedCopy);
    const std::size_t appended = 64 * 1024;
    Headset headset(bed, Succeeding(signedBytes.size() + (c.inPlace ? 0 : appended), true));
    const fs::path state = Fresh("state");
    CliStart start;
    start.environment = {"XDG_STATE_HOME=" + state.string()};
    CliProcess cli(folder.cli(), {"upgrade"}, start);
    ASSERT_TRUE(cli.ReadUntil([&] { return headset.image().size() >= signedBytes.size() * c.atPercent / 100; }))
        << cli.err();
    const std::vector<uint8_t> other = Image(signedBytes.size(), 8);
    if (c.inPlace) {
        std::fstream file(imagePath, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    } else {
        std::ofstream(imagePath, std::ios::binary | std::ios::app) << std::string(appended, '\x77');
    }
    EXPECT_EQ(cli.Wait(), c.status) << cli.err();
    const std::vector<uint8_t> got = headset.image();
    ASSERT_GE(got.size(), signedBytes.size());
    EXPECT_LT(got.size() - signedBytes.size(), 63u) << "nothing past the checked size";
    EXPECT_TRUE(std::equal(signedBytes.begin(), signedBytes.end(), got.begin()));
    const HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].outcome, c.status == 0 ? "successful" : "no-result");
    const FileDescriptor original(::open(signedCopy.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(history.records[0].imageSha256, FileSha256(original.Get()).value_or("none"));
    EXPECT_EQ(history.records[0].imageSize, signedBytes.size());
}

INSTANTIATE_TEST_SUITE_P(CliImage, ImageWrittenDuringTheDownload,
                         ::testing::Values(Attack{"OverwrittenInPlaceAt30", 30, true, 0},
                                           Attack{"AppendedToAt50", 50, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The key folder as an administrator may leave it. Whatever is in it means
// that images must be signed by a key that loads: a file that does not
// load, or a folder that cannot be read, is named, once on standard error
// and at the station's start, and never turns the check off; two files
// giving one key id different keys trust neither. The history records the
// key that verified the signature, whole.
enum class Keys {
    BlankLineAfterKey,  // the maker's .pub with an empty line after it, which minisign -V -p accepts
    BareKeyLine,        // the .pub's second line alone, which minisign -V -p refuses
    UnreadableFolder,   // the maker's .pub in a folder this user cannot read (run as a user)
    LinkToNothing,      // the key folder a link to a folder that is not there (a mount that is not mounted)
    Fifo,               // a FIFO by the key file's name
    Junk,               // a note beside nothing else
    ClashingId,         // the maker's .pub, and one with the maker's key id and the stranger's key bytes
};

struct KeyCase {
    const char* id;
    Keys keys;
    Signer signer;
    int status;
    std::string says;   // on standard output or standard error; "<keys>": the key folder, "<id>": the maker's key id
    std::string named;  // the key problem, once on standard error and at the station's start; empty: none
    std::string recorded;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.id; }

const std::string kClash = "<keys>/forged.pub and <keys>/maker.pub give the key id <id> with different keys";

const KeyCase kKeyCases[] = {
    {"BlankLineAfterKey", Keys::BlankLineAfterKey, Signer::Trusted, 0, "signed by trusted key <id> for Model 7 V_101",
     "", "successful"},
    {"BareKeyLine", Keys::BareKeyLine, Signer::Trusted, 3,
     "the image is signed with the key <id>, which is not installed",
     "trusted keys: <keys>/maker.pub: not a minisign public key (only its key line", "image-refused"},
    {"UnreadableFolder", Keys::UnreadableFolder, Signer::Trusted, 3,
     "the image is signed with the key <id>, which is not installed", "trusted keys: <keys>/: Permission denied",
     "image-refused"},
    {"FolderLinkToNothing", Keys::LinkToNothing, Signer::Trusted, 3,
     "the image is signed with the key <id>, which is not installed", "trusted keys: <keys>/: a link to nothing",
     "image-refused"},
    {"FifoForAKeyFile", Keys::Fifo, Signer::Trusted, 3, "the image is signed with the key <id>, which is not installed",
     "trusted keys: <keys>/maker.pub: not a regular file, not a key file", "image-refused"},
    {"JunkFile", Keys::Junk, Signer::None, 3, "the image is not signed",
     "trusted keys: <keys>/notes.txt: not a minisign public key", "image-refused"},
    {"ClashingIdGenuineImage", Keys::ClashingId, Signer::Trusted, 3,
     "the image is signed with the key id <id>, which <keys>/forged.pub and <keys>/maker.pub give",
     "trusted keys: " + kClash, "image-refused"},
    {"ClashingIdForgedImage", Keys::ClashingId, Signer::Forger, 3,
     "the image is signed with the key id <id>, which <keys>/forged.pub and <keys>/maker.pub give",
     "trusted keys: " + kClash, "image-refused"},
};

std::string Filled(std::string text, const std::string& keys, const std::string& id) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<keys>", keys}, {"<id>", id}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A minisign file's second line, its base64 bytes with the key id (bytes 2
// to 9) of another's.
std::string WithKeyId(const std::string& text, const std::string& idFrom) {
    const auto secondLine = [](const std::string& t) {
        const std::size_t start = t.find('\n') + 1;
        return std::pair{start, t.find('\n', start) - start};
    };
    const auto [from, fromSize] = secondLine(idFrom);
    const QByteArray id = QByteArray::fromBase64(QByteArray::fromStdString(idFrom.substr(from, fromSize))).mid(2, 8);
    const auto [at, size] = secondLine(text);
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text.substr(at, size)));
    bytes.replace(2, 8, id);
    return text.substr(0, at) + bytes.toBase64().toStdString() + text.substr(at + size);
}

class KeyFolders : public CliImageBed, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyFolders, AnythingInTheKeyFolderKeepsSignaturesRequiredAndWhatDoesNotLoadIsNamed) {
    const KeyCase& c = GetParam();
    if (c.keys == Keys::UnreadableFolder && ::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder: upgrade_tool_cli_image_user_test runs this case as qelvaro-test";
    const fs::path keys = folder.path() / "keys";
    const fs::path imagePath = folder.path() / "Model 7.bin";
    folder.WriteFile("Model 7.bin", image);
    if (c.keys == Keys::LinkToNothing)
        fs::create_directory_symlink(folder.path() / "mounted-keys", keys);
    else
        fs::create_directories(keys);
    const std::string makerPub = ReadText(trusted.pub);
    const fs::path forgedPub = keys / "forged.pub";
    switch (c.keys) {
        case Keys::BlankLineAfterKey:
            std::ofstream(keys / "maker.pub") << makerPub << "\n";
            break;
        case Keys::BareKeyLine:
            std::ofstream(keys / "maker.pub") << makerPub.substr(makerPub.find('\n') + 1);
            break;
        case Keys::UnreadableFolder:
            fs::copy_file(trusted.pub, keys / "maker.pub");
            break;
        case Keys::LinkToNothing:
            break;
        case Keys::Fifo:
            ASSERT_EQ(::mkfifo((keys / "maker.pub").c_str(), 0644), 0);
            break;
        case Keys::Junk:
            std::ofstream(keys / "notes.txt") << "The makers' .pub files go here.\n";
            break;
        case Keys::ClashingId:
            fs::copy_file(trusted.pub, keys / "maker.pub");
            std::ofstream(forgedPub) << WithKeyId(ReadText(stranger.pub), makerPub);
            break;
    }
    if (c.signer != Signer::None) {
        ASSERT_TRUE(
            SignImage(c.signer == Signer::Forger ? stranger : trusted, imagePath, kForModel7 + " version=0101"));
    }
    if (c.signer == Signer::Forger) {
        const fs::path signature = folder.path() / "Model 7.bin.minisig";
        const std::string forged = WithKeyId(ReadText(signature), makerPub);
        std::ofstream(signature, std::ios::binary | std::ios::trunc) << forged;
        ASSERT_EQ(Minisign({"-V", "-q", "-p", forgedPub, "-m", imagePath}), 0) << "minisign takes the forgery";
    }
    // minisign reads the key files as the case says it does.
    if (c.keys == Keys::BlankLineAfterKey || c.keys == Keys::BareKeyLine) {
        EXPECT_EQ(Minisign({"-V", "-q", "-p", keys / "maker.pub", "-m", imagePath}) == 0,
                  c.keys == Keys::BlankLineAfterKey);
    }
    if (c.keys == Keys::UnreadableFolder) ::chmod(keys.c_str(), 0);
    struct Readable {
        fs::path keys;
        ~Readable() { ::chmod(keys.c_str(), 0755); }
    } readable{keys};

    const std::string says = Filled(c.says, keys.string(), trusted.id);
    const std::string named = Filled(c.named, keys.string(), trusted.id);
    const fs::path state = Fresh("state");
    CliStart start;
    start.environment = {"XDG_STATE_HOME=" + state.string()};
    {
        // The station's start, before any headset is plugged in.
        CliProcess station(folder.cli(), {"station"}, start);
        ASSERT_TRUE(station.ReadUntil([&] { return station.out().find("waiting for headsets") != std::string::npos; }))
            << station.out() << station.err();
        station.Signal(SIGTERM);
        station.Wait();
        if (!named.empty()) {
            EXPECT_EQ(Count(station.out(), named), 1) << station.out() << station.err();
        }
        EXPECT_EQ(Count(station.out() + station.err(), "trusted keys: "), named.empty() ? 0 : 1) << station.out();
    }

    Headset headset(bed, Succeeding(image.size()));
    CliProcess cli(folder.cli(), {"upgrade", "--verify-timeout", "10"}, start);
    EXPECT_EQ(cli.Wait(), c.status) << cli.out() << cli.err();
    EXPECT_NE((cli.out() + cli.err()).find(says), std::string::npos) << says << "\n" << cli.out() << cli.err();
    if (!named.empty()) {
        EXPECT_EQ(Count(cli.err(), named), 1) << "named once: " << cli.err();
    }
    EXPECT_EQ(Count(cli.out() + cli.err(), "trusted keys: "), named.empty() ? 0 : 1) << cli.out() << cli.err();
    if (c.status == 0) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), headset.image().begin()));
    } else {
        EXPECT_TRUE(headset.received(0).empty()) << "nothing, not even a session start, reaches the headset";
    }

    const HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
    ASSERT_EQ(history.records.size(), 1u);
    const HistoryRecord& record = history.records[0];
    EXPECT_EQ(record.outcome, c.recorded);
    EXPECT_EQ(record.signature, c.signer == Signer::None ? "unsigned" : trusted.id);
    // The key that verified the signature, whole: the second line of its .pub.
    const std::string makerKey = makerPub.substr(makerPub.find('\n') + 1, 56);
    EXPECT_EQ(record.signatureKey, c.status == 0 ? makerKey : "");
}

INSTANTIATE_TEST_SUITE_P(CliImage, KeyFolders, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.id); });

}  // namespace
