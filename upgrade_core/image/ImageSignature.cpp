/*
 * Works through a fixed chain of tests and returns at the first one that settles the verdict.
 * CheckImage first handles what needs no image bytes: the signature file, its algorithm and its
 * key id against the trusted keys. Then ImageHash reads the whole image, and two verifications
 * follow, one over that hash and one over the trusted comment. The comment's words are parsed and
 * compared with the headset only after both pass, so that order must stay. Details are stored in
 * one verdict along the way, and a refusal still carries what was found before it.
 */
#include "ImageSignature.h"

#include "Headset.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// For verdicts reached before a signature is parsed: key id, public key and announcement stay
// empty. The braces follow the field order of ImageVerdict.
ImageVerdict Verdict(ImageVerdictKind kind, std::string sentence) { return {kind, std::move(sentence), {}, {}, {}}; }

std::string ModelText(const std::string& product, DeviceId id) { return "\"" + product + "\" (" + id.Text() + ")"; }

// The BLAKE2b-512 of the image, read in chunks from offset 0 to its size;
// the problem when it cannot be read to the end.
std::optional<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> ImageHash(int fd, std::string& problem) {
    struct stat status {};
    // The size is taken once: bytes appended during the read are not hashed, while a file that
    // shrinks is noticed below.
    if (::fstat(fd, &status) != 0) {
        problem = std::strerror(errno);
        return std::nullopt;
    }
    crypto_generichash_state state;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // No key and the full 64 bytes of output, as a prehashed minisign signature covers exactly
    // this digest; another length would match no signature.
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    std::vector<std::uint8_t> chunk(1 << 16);
    // 98304 bytes take two rounds, 65536 and then 32768. An empty image skips the loop and yields
    // the digest of no data, not a problem.
    for (off_t at = 0; at < status.st_size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(status.st_size - at, chunk.size()));
        const ssize_t got = ::pread(fd, chunk.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes before the expected size means the file was cut; errno says nothing then,
        // hence the separate wording.
        if (got <= 0) {
            problem = got < 0 ? std::strerror(errno) : "it became shorter while it was read";
            return std::nullopt;
        }
        crypto_generichash_update(&state, chunk.data(), static_cast<std::size_t>(got));
        // Advances by what was read, not by what was asked, so a short read continues at the right
        // offset.
        at += got;
    }
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

}  // namespace

ImageVerdict CheckImage(int imageFd, const std::string& signaturePath, const TrustedKeys& keys,
                        const std::string& headsetProduct, DeviceId id) {
    const SmallFile file = ReadSmallFile(signaturePath, kLargestMinisignFile);
    // Comes before any look at the contents: while signatures are not required, even an unreadable
    // signature file leaves the image usable. Only the sentence depends on whether the file
    // exists.
    if (!keys.SignaturesRequired()) {
        if (file.missing) {
            return Verdict(
                ImageVerdictKind::Unchecked,
                "the image is unsigned; it is used unchecked, as no trusted key is installed in " + keys.FoldersText());
        }
        return Verdict(ImageVerdictKind::Unchecked, "the signature " + signaturePath +
                                                        " was not checked, as no trusted key is installed in " +
                                                        keys.FoldersText() + "; the image is used unchecked");
    }
    // Tested before the contents, which a missing file lacks too; the other way round it would be
    // reported as unreadable.
    if (file.missing) {
        return Verdict(ImageVerdictKind::Unsigned, "the image is not signed (no " + signaturePath +
                                                       "); sign it with minisign and a key installed in " +
                                                       keys.FoldersText());
    }
    if (!file.contents) {
        return Verdict(ImageVerdictKind::UnreadableSignature, "the signature " + signaturePath +
                                                                  " cannot be read: " + file.problem +
                                                                  "; sign the image again with minisign");
    }
    const Parsed<MinisignSignature> parsed = ParseMinisignSignature(*file.contents);
    if (!parsed.value) {
        return Verdict(ImageVerdictKind::UnreadableSignature, signaturePath + " is not a minisign signature (" +
                                                                  parsed.problem +
                                                                  "); sign the image again with minisign");
    }
    const MinisignSignature& signature = *parsed.value;
    ImageVerdict verdict;
    // Only what the file claims so far; nothing has verified it yet.
    verdict.keyId = MinisignKeyIdText(signature.keyId);
    // Returns a copy of the verdict as filled up to the call, so a field must be set before the
    // conclusion that should carry it.
    const auto conclude = [&](ImageVerdictKind kind, std::string sentence) {
        verdict.kind = kind;
        verdict.sentence = std::move(sentence);
        return verdict;
    };
    // A legacy signature covers the file itself, so the check over the hash below could not verify
    // it.
    if (signature.Legacy()) {
        return conclude(ImageVerdictKind::LegacySignature,
                        "the image has a legacy minisign signature, which is not accepted; re-sign it with a current "
                        "minisign (prehashed, without -l)");
    }
    // The parser takes any two algorithm bytes, so unknown ones have to be stopped here.
    if (!signature.Prehashed()) {
        return conclude(ImageVerdictKind::UnreadableSignature,
                        signaturePath + " names an unknown signature algorithm; sign the image again with minisign");
    }
    // Must precede the key search: LoadTrustedKeys keeps a clashing id out of keys, and the search
    // would call it unknown and advise installing a key that is already there.
    if (const KeyIdClash* clash = keys.ClashOf(signature.keyId)) {
        return conclude(ImageVerdictKind::ClashingKeyId, "the image is signed with the key id " + verdict.keyId +
                                                             ", which " + clash->FilesText() +
                                                             " give with different keys: " + clash->NoneTrusted() +
                                                             "; keep only the file that holds the maker's public key");
    }
    const TrustedKey* key = nullptr;
    // LoadTrustedKeys keeps one key for an id, so at most one matches and the loop needs no break.
    for (const TrustedKey& trusted : keys.keys) {
        if (trusted.key.keyId == signature.keyId) key = &trusted;
    }
    if (!key) {
        return conclude(ImageVerdictKind::UnknownKey, "the image is signed with the key " + verdict.keyId +
                                                          ", which is not installed; sign it with a key installed in " +
                                                          keys.FoldersText() +
                                                          ", or install that key's public key there");
    }

    // A repeated call returns 1, which is no failure; only a negative result is.
    if (sodium_init() < 0) {
        return conclude(ImageVerdictKind::UnreadableImage, "the signature cannot be checked: libsodium did not start");
    }
    std::string problem;
    const auto hash = ImageHash(imageFd, problem);
    if (!hash) {
        return conclude(ImageVerdictKind::UnreadableImage,
                        "the image cannot be read: " + problem + "; check the file and try again");
    }
    // Zero means verified. The key id merely selected the key; this proves that its owner signed
    // the digest.
    if (crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(), key->key.key.data()) != 0) {
        return conclude(ImageVerdictKind::BadSignature,
                        "the image does not match its signature " + signaturePath +
                            ": it was changed or cut short after signing; get the image again as it was signed");
    }
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix: a 40-character comment makes 104 bytes. This ties the comment to this signature, so
    // one moved from another signature fails.
    std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(), signedComment.size(),
                                    key->key.key.data()) != 0) {
        return conclude(ImageVerdictKind::BadSignature, "the trusted comment of " + signaturePath +
                                                            " was changed after signing; get the signature again "
                                                            "as it was made, or sign the image again");
    }

    // Set once both verifications passed, so the refusals below name the key as well.
    verdict.publicKey = MinisignPublicKeyText(key->key);

    const Parsed<ImageAnnouncement> announced = ParseImageAnnouncement(signature.trustedComment);
    if (!announced.value) {
        return conclude(ImageVerdictKind::IncompleteAnnouncement,
                        "the trusted comment of " + signaturePath + " does not say which headset the image is for (" +
                            announced.problem + "); sign it again with -t 'product=\"" + headsetProduct +
                            "\" id=" + id.Text() + " version=<bcdDevice, four hex digits>'");
    }
    // Stored before the comparison so that an AnotherModel verdict can still tell what was
    // announced.
    verdict.announced = announced.value;
    // Both must agree; the product is compared byte by byte, so a difference in case or spacing
    // refuses the image.
    if (announced.value->product != headsetProduct || announced.value->id != id) {
        return conclude(ImageVerdictKind::AnotherModel, "the image is made for another model: its signature names " +
                                                            ModelText(announced.value->product, announced.value->id) +
                                                            ", and this headset is " + ModelText(headsetProduct, id) +
                                                            "; use the image made for this headset");
    }
    // The version is only reported, not judged: an older one is Trusted here too.
    return conclude(ImageVerdictKind::Trusted, "the image is signed with the trusted key " + verdict.keyId + " for " +
                                                   ModelText(headsetProduct, id) + ", version " +
                                                   VersionText(announced.value->version));
}

const char* ImageVerdictName(ImageVerdictKind kind) {
    switch (kind) {
        case ImageVerdictKind::Unchecked:
            return "unchecked";
        case ImageVerdictKind::Trusted:
            return "trusted";
        case ImageVerdictKind::Unsigned:
            return "unsigned";
        case ImageVerdictKind::UnreadableSignature:
            return "unreadable signature";
        case ImageVerdictKind::LegacySignature:
            return "legacy signature";
        case ImageVerdictKind::UnknownKey:
            return "unknown key";
        case ImageVerdictKind::ClashingKeyId:
            return "clashing key id";
        case ImageVerdictKind::BadSignature:
            return "bad signature";
        case ImageVerdictKind::IncompleteAnnouncement:
            return "incomplete announcement";
        case ImageVerdictKind::AnotherModel:
            return "another model";
        case ImageVerdictKind::UnreadableImage:
            return "unreadable image";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}
