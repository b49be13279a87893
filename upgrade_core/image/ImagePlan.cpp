/*
 * Decides whether a headset's image is to be sent and gathers the facts that explain the decision.
 * The image comes from its path or from a descriptor handed in; either way a sealed copy is in
 * place before the digest and the signature are checked, and both checks use that one descriptor.
 * Missing, unusable and refused images return early, so versions are compared only for an image
 * whose verdict is usable. The facts are then enough to word the result without touching the image
 * again.
 */
#include "ImagePlan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "FileName.h"
#include "ImageSignature.h"
#include "SealedCopy.h"
#include "UpgradeHistory.h"

namespace {

// The part after the last slash, so "/opt/x/Model 7.bin" gives "Model 7.bin". A path that cannot
// be converted gives an empty name and does not stop the plan.
std::string Utf8Name(const std::wstring& path) {
    const auto bytes = FileNameBytes(path);
    if (!bytes) return {};
    const auto slash = bytes->rfind('/');
    return slash == std::string::npos ? *bytes : bytes->substr(slash + 1);
}

// A copy given by the station: only a sealed memory file is taken, as
// nobody can change it once checked.
FirmwareImage GivenImage(int given) {
    FirmwareImage image;
    // Works on a duplicate, so the caller's descriptor stays open and remains the caller's. The
    // duplicate is numbered 3 or higher, clear of the standard streams, and is closed on exec.
    image.file = FileDescriptor(::fcntl(given, F_DUPFD_CLOEXEC, 3));
    struct stat info {};
    const int seals = image.file.Valid() ? ::fcntl(image.file.Get(), F_GET_SEALS) : -1;
    // The first three seals fix the contents and the length, so the size read below stays true;
    // the last one stops the set of seals from being changed.
    const int needed = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    // Asking for seals fails on a file that does not support them, so an ordinary disk file ends
    // here too, as does a descriptor that could not be duplicated.
    if (seals < 0 || (seals & needed) != needed || ::fstat(image.file.Get(), &info) != 0 || info.st_size <= 0 ||
        info.st_size > kLargestImage) {
        image.check.state = FirmwareCheck::State::Unusable;
        image.check.problem = L"the image given by the station is no sealed copy";
        image.file = FileDescriptor();
        return image;
    }
    image.check = {FirmwareCheck::State::Usable, {}, info.st_size};
    return image;
}

// A Trusted verdict must carry an announcement, as its product and version are read here without a
// test.
std::string SignatureNote(const ImageVerdict& verdict) {
    switch (verdict.kind) {
        case ImageVerdictKind::Trusted:
            return "signed by trusted key " + verdict.keyId + " for " + verdict.announced->product + " " +
                   VersionText(verdict.announced->version);
        default:
            return verdict.sentence;
    }
}

}  // namespace

std::wstring ImageFilePath(const std::wstring& folder, const Headset& headset) {
    return FirmwareFilePath(folder, WideFileName(headset.product));
}

ImagePlan PlanImage(const std::wstring& folder, const Headset& headset, const ImagePolicy& policy, int given) {
    ImagePlan plan;
    ImageFacts& facts = plan.facts;
    facts.headsetVersion = headset.version;
    // Stands for every early return below, until a verdict brings a key id.
    facts.signer = "unsigned";
    plan.path = ImageFilePath(folder, headset);
    facts.fileName = Utf8Name(plan.path);
    // A negative given means that no copy was handed in. The path is worked out in both cases,
    // because the file name in the facts and the signature's path come from it.
    plan.image = given >= 0 ? GivenImage(given) : OpenFirmwareImage(plan.path);
    const FirmwareCheck& check = plan.image.check;
    facts.size = check.size;
    if (check.state == FirmwareCheck::State::Missing) {
        facts.decision = ImageFacts::Decision::Missing;
        return plan;
    }
    if (check.state == FirmwareCheck::State::Unusable) {
        facts.decision = ImageFacts::Decision::Unusable;
        facts.problem = *FileNameBytes(check.problem);
        return plan;
    }
    // From here on the checked copy stands for the file.
    if (given < 0) {
        // An open descriptor does not stop others from writing to the file. Copying first means
        // that the bytes hashed and verified are the bytes kept in the plan; a given image is
        // sealed already and skips this.
        auto sealed = SealedCopy(plan.image.file.Get(), check.size);
        if (auto* problem = std::get_if<std::string>(&sealed)) {
            facts.decision = ImageFacts::Decision::Unusable;
            facts.problem = facts.fileName + ": " + *problem + "; close other programs and try again";
            plan.image.file = FileDescriptor();
            return plan;
        }
        plan.image.file = std::move(std::get<FileDescriptor>(sealed));
    }
    const int fd = plan.image.file.Get();
    // A digest that cannot be computed is left empty and does not change the decision, which rests
    // on the verdict below.
    facts.sha256 = FileSha256(fd).value_or(std::string());

    const TrustedKeys keys = LoadPolicyKeys(folder, policy);
    for (const std::string& problem : keys.problems) facts.keyProblems.push_back(KeyProblemText(problem));
    // The signature is found by name beside the image, as in "Model 7.bin.minisig", also when the
    // image itself was handed in.
    const std::string signaturePath = FileNameBytes(plan.path).value_or(std::string()) + ".minisig";
    const ImageVerdict verdict = CheckImage(fd, signaturePath, keys, headset.product, headset.id);
    facts.signatureNote = SignatureNote(verdict);
    facts.signerKey = verdict.publicKey;
    if (!verdict.Usable()) {
        facts.decision = ImageFacts::Decision::Refused;
        facts.problem = verdict.sentence;
        // A refused image still reports the key id when the verdict has one; otherwise the signer
        // stays "unsigned".
        if (!verdict.keyId.empty()) facts.signer = verdict.keyId;
        plan.image.file = FileDescriptor();
        return plan;
    }
    // Only a signature checked against a trusted key announces a version.
    if (verdict.kind == ImageVerdictKind::Trusted) {
        facts.signer = verdict.keyId;
        facts.announced = verdict.announced->version;
    }
    facts.decision = ImageFacts::Decision::Send;
    // With the headset at 0x0101, an announced 0x0101 is up to date unless reinstall is set,
    // 0x0100 is older unless allowOlder is set, and 0x0102 is sent. Without an announced version
    // neither test applies and the decision stays Send.
    if (facts.announced && *facts.announced == headset.version && !policy.reinstall)
        facts.decision = ImageFacts::Decision::UpToDate;
    if (facts.announced && *facts.announced < headset.version && !policy.allowOlder) {
        facts.decision = ImageFacts::Decision::Older;
        facts.problem = "the image announces " + VersionText(*facts.announced) + ", older than the headset's " +
                        VersionText(headset.version);
    }
    // The descriptor is kept only for an image that may be sent, so later code cannot send one
    // that was turned down here.
    if (!facts.Sendable()) plan.image.file = FileDescriptor();
    return plan;
}

TrustedKeys LoadPolicyKeys(const std::wstring& folder, const ImagePolicy& policy) {
    // Key folders named in the policy replace the default ones; they are not added to them.
    return LoadTrustedKeys(policy.keyFolders.empty() ? DefaultKeyFolders(FileNameBytes(folder).value_or(std::string()))
                                                     : policy.keyFolders);
}

std::string ImageFactsText(const ImageFacts& facts) {
    std::string text = "image " + facts.fileName;
    // Missing and unusable images return before the size and the signature note, which PlanImage
    // has not filled in for them.
    if (facts.decision == ImageFacts::Decision::Missing) return text + " is missing";
    if (facts.decision == ImageFacts::Decision::Unusable) return text + ": " + facts.problem;
    text += " (" + std::to_string(facts.size) + " bytes), " + facts.signatureNote;
    // The comparison is worded from the versions alone, apart from the decision: a reinstall reads
    // "the same as" with no "not sent" after it.
    if (facts.announced) {
        const char* comparison = *facts.announced > facts.headsetVersion    ? "newer than"
                                 : *facts.announced == facts.headsetVersion ? "the same as"
                                                                            : "older than";
        text += "; " + std::string(comparison) + " the headset's " + VersionText(facts.headsetVersion);
    }
    switch (facts.decision) {
        case ImageFacts::Decision::UpToDate:
            return text + ": up to date, not sent";
        case ImageFacts::Decision::Older:
        case ImageFacts::Decision::Refused:
            return text + ": not sent";
        default:
            return text;
    }
}
