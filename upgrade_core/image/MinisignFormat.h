// minisign's two file formats, read strictly: a public key file and the
// detached signature of a file (<file>.minisig). Parsing only; the
// signatures are checked in ImageSignature.
//
// Public key: "untrusted comment: ..." then the base64 of "Ed" + key id (8
// bytes) + Ed25519 public key (32 bytes).
// Signature: "untrusted comment: ...", the base64 of the algorithm (2
// bytes: "ED" for a signature over the BLAKE2b-512 of the file, "Ed" for
// the legacy one over the file itself) + key id + Ed25519 signature (64
// bytes), "trusted comment: <text>", and the base64 of the global
// signature (64 bytes) over the signature bytes followed by the text.
// Each line ends with a line feed (the last one may lack it; a carriage
// return before it is dropped). A public key file may end with blank lines
// (spaces, tabs, carriage returns), which minisign ignores too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Neither file is ever larger than this; a bigger one is refused unread.
inline constexpr std::size_t kLargestMinisignFile = 4096;

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<char, 2> algorithm{};  // "ED" (prehashed) or "Ed" (legacy)
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};

    bool Prehashed() const { return algorithm == std::array<char, 2>{'E', 'D'}; }
    bool Legacy() const { return algorithm == std::array<char, 2>{'E', 'd'}; }
};

// A parse's result: the value, or why there is none (a short phrase
// without a final stop, e.g. "line 2 is not base64 of 74 bytes").
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string problem;
};

Parsed<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);
// Any two-byte algorithm is taken; the caller decides which it accepts.
Parsed<MinisignSignature> ParseMinisignSignature(std::string_view text);

// The key as the second line of its minisign public key file: the base64
// of "Ed", the key id and the Ed25519 key (56 characters).
std::string MinisignPublicKeyText(const MinisignPublicKey& key);

// The key id as minisign prints it: 16 upper-case hexadecimal digits of
// the id read as a little-endian number ("6287A53A74B5E125").
std::string MinisignKeyIdText(const MinisignKeyId& id);
