// Whether the firmware image may be sent to a headset, decided before
// anything is written to it. The image is the one file named after the
// headset's product, opened once and copied into a sealed memory file
// (SealedCopy): its digest and signature are checked on that copy and the
// download reads the same copy, whatever is written into the file later.
//
// With a trusted key installed, or anything in a key folder that does not
// load, only an image signed by a trusted key for this headset's product
// and ids is sent; its signature also announces its version, which the
// policy compares with the headset's. Without a key every readable image
// is sent, as unsigned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceId.h"
#include "FirmwareFile.h"
#include "Headset.h"
#include "TrustedKeys.h"

struct ImagePolicy {
    // Folders of the trusted public keys; empty: TrustedKeyFolders of the
    // program folder.
    std::vector<std::string> keyFolders;
    bool reinstall = true;   // an image announcing the headset's own version is sent all the same
    bool allowOlder = true;  // an image announcing an older version is sent all the same
};

// What is known of the image, for the faces and the history.
struct ImageFacts {
    enum class Decision {
        Send,      // it may be sent
        UpToDate,  // it announces the headset's own version (and reinstall is off)
        Older,     // it announces an older version (and allowOlder is off)
        Refused,   // signatures are required (TrustedKeys::SignaturesRequired) and this one does not pass
        Missing,   // no image for this product
        Unusable,  // the file cannot be sent (empty, unreadable, too large, ...)
    };
    Decision decision = Decision::Missing;
    std::string fileName;  // "Model 7.bin"
    std::int64_t size = 0;
    std::string sha256;                      // lower-case hexadecimal; empty when not read
    std::string signer;                      // the trusted key's id, or "unsigned"
    std::optional<std::uint16_t> announced;  // the version a trusted signature announces
    std::uint16_t headsetVersion = 0;
    // For the log: "signed by key 6287A53A74B5E125 for Model 7 V_101" or
    // "unsigned (no trusted key is installed)", with what was not trusted.
    std::string signatureNote;
    // Why it is not sent (not Send): one sentence with what to do.
    std::string problem;
    // What in the key folders did not load, one line each for the logs
    // (KeyProblemText): each keeps signatures required.
    std::vector<std::string> keyProblems;
    // The trusted key that verified the signature, whole (ImageVerdict::publicKey).
    std::string signerKey;

    bool Sendable() const { return decision == Decision::Send; }
};

struct ImagePlan {
    ImageFacts facts;
    std::wstring path;
    FirmwareImage image;  // open when Send: its file is the sealed copy
};

// The image of the headset's product string: its one conversion to a file
// name (FileName.h: bytes that are not UTF-8 carried as they are), which
// names the file opened, the file name told, and, as the very bytes it came
// from, the product the signature must name.
std::wstring ImageFilePath(const std::wstring& folder, const Headset& headset);

// given: a sealed copy of the headset's image made by another process of
// this program (the station's, for its worker), checked and sent in place
// of the file; its signature is still the file's beside it. -1: the file.
ImagePlan PlanImage(const std::wstring& folder, const Headset& headset, const ImagePolicy& policy, int given = -1);

// The trusted keys of the policy for the program folder, as PlanImage
// loads them.
TrustedKeys LoadPolicyKeys(const std::wstring& folder, const ImagePolicy& policy);

// One line for the faces' logs: "image Model 7.bin (98304 bytes), signed by
// key ... for V_101; the headset has V_100".
std::string ImageFactsText(const ImageFacts& facts);
