#include "MinisignFormat.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines, or nullopt when it does not have exactly `count` lines.
// Each line ends with a line feed, the last one may lack it.
std::optional<std::vector<std::string_view>> Lines(std::string_view text, std::size_t count) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (lines.size() <= count) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (lines.size() != count) return std::nullopt;
    return lines;
}

// Exactly size bytes of standard base64 (with its padding), nothing else.
template <std::size_t size>
bool DecodeBase64(std::string_view text, std::array<std::uint8_t, size>& bytes) {
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return decoded == size && end == text.data() + text.size();
}

std::string LineProblem(int line, std::string_view what) {
    return "line " + std::to_string(line) + " " + std::string(what);
}

// What both files start with: within the size limit, `count` lines, an
// untrusted comment, then the base64 of `bytes`. The problem, empty when none.
template <std::size_t size>
std::string TakeHead(std::string_view text, std::size_t count, std::vector<std::string_view>& lines,
                     std::array<std::uint8_t, size>& bytes) {
    if (text.size() > kLargestMinisignFile) return "larger than " + std::to_string(kLargestMinisignFile) + " bytes";
    auto split = Lines(text, count);
    if (!split) return "not " + std::to_string(count) + " lines";
    lines = std::move(*split);
    if (!lines[0].starts_with(kUntrustedPrefix)) return LineProblem(1, "is not an untrusted comment");
    if (!DecodeBase64(lines[1], bytes)) return LineProblem(2, "is not base64 of " + std::to_string(size) + " bytes");
    return {};
}

// The text up to the end of its last line that is not blank: the blank
// lines after it (spaces, tabs, carriage returns) dropped.
std::string_view WithoutTrailingBlankLines(std::string_view text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos) return text;
    const std::size_t end = text.find('\n', last);
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

}  // namespace

Parsed<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
    std::vector<std::string_view> lines;
    std::array<std::uint8_t, 42> bytes{};
    if (text.size() <= kLargestMinisignFile) text = WithoutTrailingBlankLines(text);
    if (std::string problem = TakeHead(text, 2, lines, bytes); !problem.empty()) {
        // The key line alone, as it is often pasted: minisign refuses it too.
        if (auto one = Lines(text, 1); one && DecodeBase64((*one)[0], bytes))
            return {std::nullopt, "only its key line, without the \"untrusted comment:\" line before it"};
        return {std::nullopt, problem};
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') return {std::nullopt, "not an Ed25519 key"};
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), bytes.data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes.data() + 2 + key.keyId.size(), key.key.size());
    return {key, {}};
}

Parsed<MinisignSignature> ParseMinisignSignature(std::string_view text) {
    std::vector<std::string_view> lines;
    std::array<std::uint8_t, 74> bytes{};
    if (std::string problem = TakeHead(text, 4, lines, bytes); !problem.empty()) return {std::nullopt, problem};
    if (!lines[2].starts_with(kTrustedPrefix)) return {std::nullopt, LineProblem(3, "is not a trusted comment")};
    MinisignSignature signature;
    if (!DecodeBase64(lines[3], signature.globalSignature)) {
        return {std::nullopt, LineProblem(4, "is not base64 of 64 bytes")};
    }
    std::memcpy(signature.algorithm.data(), bytes.data(), signature.algorithm.size());
    std::memcpy(signature.keyId.data(), bytes.data() + 2, signature.keyId.size());
    std::memcpy(signature.signature.data(), bytes.data() + 2 + signature.keyId.size(), signature.signature.size());
    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return {signature, {}};
}

std::string MinisignPublicKeyText(const MinisignPublicKey& key) {
    std::array<std::uint8_t, 42> bytes{'E', 'd'};
    std::memcpy(bytes.data() + 2, key.keyId.data(), key.keyId.size());
    std::memcpy(bytes.data() + 2 + key.keyId.size(), key.key.data(), key.key.size());
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // its terminating zero
    return text;
}

std::string MinisignKeyIdText(const MinisignKeyId& id) {
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        text += digits;
    }
    return text;
}
