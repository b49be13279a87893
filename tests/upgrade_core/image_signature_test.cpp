// The signature check of firmware images on real minisign keys and
// signatures, made by Debian's minisign program at test time, and real
// libsodium.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageSignature.h"
#include "minisign.h"

namespace {

namespace fs = std::filesystem;
using qelvaro_test::KeyPair;
using qelvaro_test::MakeKeyPair;
using qelvaro_test::Minisign;
using qelvaro_test::ReadText;

// The same id that kAnnouncement spells as 1a2b:3c4d; the AnotherId case signs 1a2b:3c4e, one
// digit off, to get a mismatch.
const DeviceId kHeadset{0x1a2b, 0x3c4d};
// Change::TrustedComment searches the signature file for the "version=0101" in this text, so the
// two must be changed together.
const std::string kAnnouncement = "product=\"Model 7\" id=1a2b:3c4d version=0101";

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are written out before minisign or the checker opens the file.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder of the test's own, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string name = (fs::temp_directory_path() / "image_signature_XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, hence the writable buffer. ASSERT
        // macros cannot be used in a constructor, so a failure ends the program.
        if (!mkdtemp(name.data())) std::abort();
        path_ = name;
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Trusted and Legacy sign with the same installed key and differ only in the format. Stranger's
// key is never copied to the installed folder, and None leaves no signature file at all.
enum class Signer { None, Trusted, Legacy, Stranger };
// Made after signing, so the signature still speaks of the unchanged bytes. ImageByte and Truncate
// alter the image, the last two the signature file.
enum class Change { None, ImageByte, TrustedComment, Truncate, HugeSignature };

struct Case {
    const char* name;
    bool keyInstalled;
    Signer signer;
    std::string comment;  // the trusted comment signed
    Change change;
    // Handed to CheckImage as the connected headset's product; for a Trusted verdict the announced
    // product must equal it once its escapes are resolved.
    std::string headsetProduct;
    ImageVerdictKind kind;
    std::string sentenceHas;  // words the verdict's sentence holds
};

// googletest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class ImageSignatureTest : public testing::TestWithParam<Case> {
protected:
    // The key pairs are made once and shared by all cases, which only read them.
    static void SetUpTestSuite() {
        keys_ = new TempFolder;
        trusted_ = new KeyPair(MakeKeyPair(keys_->path(), "trusted"));
        stranger_ = new KeyPair(MakeKeyPair(keys_->path(), "stranger"));
        fs::create_directory(keys_->path() / "installed");
        // Only the public key goes into the folder that is loaded. The other key files stay one
        // level up, where they would otherwise be reported as problems and fail the check that
        // there are none.
        fs::copy_file(trusted_->pub, keys_->path() / "installed" / "release");
        fs::create_directory(keys_->path() / "none");
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete stranger_;
        // Last, since it removes the folder that holds the key files.
        delete keys_;
    }
    static TempFolder* keys_;
    static KeyPair* trusted_;
    static KeyPair* stranger_;
};
TempFolder* ImageSignatureTest::keys_ = nullptr;
KeyPair* ImageSignatureTest::trusted_ = nullptr;
KeyPair* ImageSignatureTest::stranger_ = nullptr;

TEST_P(ImageSignatureTest, Verdict) {
    const Case& c = GetParam();
    TempFolder work;
    const fs::path image = work.path() / "Model 7.bin";
    // minisign is given no output name and by default appends .minisig to the image's, so this
    // path has to match that.
    const fs::path signature = work.path() / "Model 7.bin.minisig";
    // Longer than one chunk of the hash's reads, not a multiple of it.
    std::string bytes(150001, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern. Byte 0 is 0, while
    // byte 256 is 1792 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteText(image, bytes);

    if (c.signer != Signer::None) {
        const KeyPair& key = c.signer == Signer::Stranger ? *stranger_ : *trusted_;
        std::vector<std::string> args{"-S", "-s", key.sec, "-m", image, "-t", c.comment};
        // Asks minisign for its older format, which signs the file itself and not a hash of it.
        if (c.signer == Signer::Legacy) args.push_back("-l");
        ASSERT_EQ(Minisign(args), 0);
    }
    switch (c.change) {
        case Change::None:
            break;
        case Change::ImageByte:
            // Flips one bit well inside the image and keeps the length, so only hashing the later
            // bytes can reveal it.
            bytes[100000] ^= 1;
            break;
        case Change::Truncate:
            bytes.resize(bytes.size() - 1);
            break;
        case Change::TrustedComment: {
            std::string text = ReadText(signature);
            const std::size_t at = text.find("version=0101");
            // replace would throw at npos; this ends the case with a plain failure instead.
            ASSERT_NE(at, std::string::npos);
            // The image still matches its own signature; what fails is the second signature, which
            // covers the trusted comment.
            WriteText(signature, text.replace(at, 12, "version=0102"));
            break;
        }
        case Change::HugeSignature:
            // The valid signature stays at the front and only newlines follow, so it is the size
            // that gets the file refused.
            WriteText(signature, ReadText(signature) + std::string(kLargestMinisignFile, '\n'));
            break;
    }
    WriteText(image, bytes);

    const TrustedKeys keys = LoadTrustedKeys({(keys_->path() / (c.keyInstalled ? "installed" : "none")).string()});
    // The message is evaluated only on failure, when problems is not empty and front() is valid.
    ASSERT_TRUE(keys.problems.empty()) << keys.problems.front();
    ASSERT_EQ(keys.Empty(), !c.keyInstalled);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor's position does not matter: the image is read from its start.
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    // The image goes in as an open descriptor, which the test still owns and closes, and the
    // signature as a path that need not exist.
    const ImageVerdict verdict = CheckImage(fd, signature.string(), keys, c.headsetProduct, kHeadset);
    ::close(fd);

    EXPECT_EQ(ImageVerdictName(verdict.kind), std::string(ImageVerdictName(c.kind))) << verdict.sentence;
    EXPECT_NE(verdict.sentence.find(c.sentenceHas), std::string::npos) << verdict.sentence;
    // Unchecked counts as usable: with no key installed, an image passes whether it is signed or
    // not.
    EXPECT_EQ(verdict.Usable(), c.kind == ImageVerdictKind::Trusted || c.kind == ImageVerdictKind::Unchecked);
    const bool announces = c.kind == ImageVerdictKind::Trusted || c.kind == ImageVerdictKind::AnotherModel;
    // A bad signature or an incomplete comment must yield no announcement. This is an ASSERT
    // because the Trusted branch dereferences it.
    ASSERT_EQ(verdict.announced.has_value(), announces);
    if (c.kind == ImageVerdictKind::Trusted) {
        EXPECT_EQ(verdict.keyId, trusted_->id);
        EXPECT_EQ(verdict.announced->product, c.headsetProduct);
        EXPECT_EQ(verdict.announced->id, kHeadset);
        // The version's digits are hexadecimal: 0101 is 0x0101, which the sentence shows as V_101.
        EXPECT_EQ(verdict.announced->version, 0x0101);
    }
    if (c.kind == ImageVerdictKind::UnknownKey) {
        // The id comes from the signature, as the stranger's key is not among the loaded ones.
        EXPECT_EQ(verdict.keyId, stranger_->id);
        EXPECT_NE(verdict.sentence.find(stranger_->id), std::string::npos) << verdict.sentence;
    }
}

using K = ImageVerdictKind;
// Each case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. UpperCaseId signs the headset's own number and is still refused, so case
// is not folded. EscapedProduct also puts an extra build field first, which must not disturb the
// others.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageSignatureTest,
    testing::Values(
        Case{"NoKeyNoSignature", false, Signer::None, "", Change::None, "Model 7", K::Unchecked, "unsigned"},
        Case{"NoKeySigned", false, Signer::Trusted, kAnnouncement, Change::None, "Model 7", K::Unchecked,
             "was not checked, as no trusted key is installed"},
        Case{"KeyNoSignature", true, Signer::None, "", Change::None, "Model 7", K::Unsigned, "not signed"},
        Case{"Valid", true, Signer::Trusted, kAnnouncement, Change::None, "Model 7", K::Trusted,
             "for \"Model 7\" (1a2b:3c4d), version V_101"},
        Case{"ImageByteChanged", true, Signer::Trusted, kAnnouncement, Change::ImageByte, "Model 7", K::BadSignature,
             "does not match its signature"},
        Case{"ImageTruncated", true, Signer::Trusted, kAnnouncement, Change::Truncate, "Model 7", K::BadSignature,
             "does not match its signature"},
        Case{"TrustedCommentChanged", true, Signer::Trusted, kAnnouncement, Change::TrustedComment, "Model 7",
             K::BadSignature, "trusted comment"},
        Case{"UnknownKey", true, Signer::Stranger, kAnnouncement, Change::None, "Model 7", K::UnknownKey,
             "not installed"},
        Case{"Legacy", true, Signer::Legacy, kAnnouncement, Change::None, "Model 7", K::LegacySignature, "re-sign"},
        Case{"AnotherProduct", true, Signer::Trusted, "product=\"Model 8\" id=1a2b:3c4d version=0101", Change::None,
             "Model 7", K::AnotherModel, "names \"Model 8\" (1a2b:3c4d), and this headset is \"Model 7\" (1a2b:3c4d)"},
        Case{"AnotherId", true, Signer::Trusted, "product=\"Model 7\" id=1a2b:3c4e version=0101", Change::None,
             "Model 7", K::AnotherModel, "names \"Model 7\" (1a2b:3c4e)"},
        Case{"NoVersionField", true, Signer::Trusted, "product=\"Model 7\" id=1a2b:3c4d", Change::None, "Model 7",
             K::IncompleteAnnouncement, "no version field"},
        Case{"UpperCaseId", true, Signer::Trusted, "product=\"Model 7\" id=1A2B:3C4D version=0101", Change::None,
             "Model 7", K::IncompleteAnnouncement, "lower-case"},
        Case{"EscapedProduct", true, Signer::Trusted,
             R"(build=7 product="Model \"7\" \\ Pro" id=1a2b:3c4d version=0101)", Change::None, R"(Model "7" \ Pro)",
             K::Trusted, "version V_101"},
        Case{"HugeSignatureFile", true, Signer::Trusted, kAnnouncement, Change::HugeSignature, "Model 7",
             K::UnreadableSignature, "larger than 4096 bytes"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every regular file of the folders is a key file; the ones that are not
// keys, and whatever else is in the folders, are named with the reason,
// the keys are loaded all the same.
TEST(TrustedKeysTest, SkipsAndNamesFilesThatAreNoKeys) {
    TempFolder folder;
    // Made beside the keys folder, not in it, so that the pair's other files do not add to the
    // problems counted below.
    const KeyPair pair = MakeKeyPair(folder.path(), "pair");
    const fs::path keys = folder.path() / "keys";
    fs::create_directories(keys / "sub");
    fs::copy_file(pair.pub, keys / "release.pub");
    WriteText(keys / "notes.txt", "untrusted comment: a note\nnot base64\n");
    // Starts as a valid key, so without the size limit it might load as a second one.
    WriteText(keys / "huge", ReadText(pair.pub) + std::string(kLargestMinisignFile, ' '));

    const TrustedKeys loaded = LoadTrustedKeys({keys.string(), (folder.path() / "absent").string()});
    ASSERT_EQ(loaded.keys.size(), 1u);
    EXPECT_EQ(MinisignKeyIdText(loaded.keys[0].key.keyId), pair.id);
    // The absent folder adds no problem. The entries are expected by name, huge, notes.txt, sub,
    // an order that directory iteration itself does not promise.
    ASSERT_EQ(loaded.problems.size(), 3u);
    EXPECT_EQ(loaded.problems[0], (keys / "huge").string() + ": larger than 4096 bytes, not a key file");
    EXPECT_EQ(loaded.problems[1],
              (keys / "notes.txt").string() + ": not a minisign public key (line 2 is not base64 of 42 bytes)");
    EXPECT_EQ(loaded.problems[2], (keys / "sub").string() + ": a folder, not a key file");
}

TEST(TrustedKeysTest, DefaultFolders) {
    // The argument ends in a slash and keys/ is appended to it; the folder under /etc comes first.
    EXPECT_EQ(DefaultKeyFolders("/usr/lib/qelvaro/"),
              (std::vector<std::string>{"/etc/qelvaro/keys/", "/usr/lib/qelvaro/keys/"}));
}

}  // namespace
