// Whether a firmware image may be sent: its minisign signature
// (<image>.minisig) checked against the trusted keys, and the headset its
// trusted comment names (ImageAnnouncement.h) compared with the connected
// one. Without any trusted key installed images are used unchecked, as
// before signatures existed; with one, or anything in a key folder that
// does not load (TrustedKeys::SignaturesRequired), only an image signed by
// a trusted key for this very headset is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DeviceId.h"
#include "ImageAnnouncement.h"
#include "TrustedKeys.h"

enum class ImageVerdictKind {
    Unchecked,               // no trusted key installed: used as it is, signed or not
    Trusted,                 // signed by a trusted key for this headset
    Unsigned,                // no <image>.minisig
    UnreadableSignature,     // the .minisig cannot be read or is no minisign signature
    LegacySignature,         // signed with minisign's legacy algorithm (-l)
    UnknownKey,              // signed by a key that is not installed
    ClashingKeyId,           // signed with a key id that key files give different keys
    BadSignature,            // the image or the trusted comment changed after signing
    IncompleteAnnouncement,  // the trusted comment lacks product, id or version, or one is malformed
    AnotherModel,            // the trusted comment names another product or vid:pid
    UnreadableImage,         // the image cannot be read to the end
};

struct ImageVerdict {
    ImageVerdictKind kind = ImageVerdictKind::Unsigned;
    // One sentence without a final stop: what happened and, for a refusal,
    // what to do.
    std::string sentence;
    std::string keyId;  // the signature's key id (16 hex digits) once it was read
    // The trusted key that verified the signature, as its .pub file's
    // second line (MinisignPublicKeyText), once it did.
    std::string publicKey;
    // What the signature announces, once it verified (Trusted, AnotherModel).
    std::optional<ImageAnnouncement> announced;

    bool Usable() const { return kind == ImageVerdictKind::Unchecked || kind == ImageVerdictKind::Trusted; }
};

// The verdict on the image open as imageFd (read with pread from offset 0
// to its size, whatever the descriptor's position), whose signature is
// signaturePath, for the connected headset with product string
// headsetProduct (UTF-8) and ids id.
ImageVerdict CheckImage(int imageFd, const std::string& signaturePath, const TrustedKeys& keys,
                        const std::string& headsetProduct, DeviceId id);

// A short name of the kind, for logs and tests: "unchecked", "trusted", ...
const char* ImageVerdictName(ImageVerdictKind kind);
