/*
 * Parses a comment of key=value fields in two stages: the first splits the text into a map, the
 * second looks up the three required fields and converts them. The text is a view that shrinks
 * from the front, so each step leaves it where the next one starts. The first problem met ends the
 * parse and is returned in place of an announcement.
 */
#include "ImageAnnouncement.h"

#include <map>

namespace {

bool IsHexDigit(char c, bool upperToo) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperToo && c >= 'A' && c <= 'F');
}

// Four hexadecimal digits as a number; nullopt for anything else.
std::optional<std::uint16_t> FourHexDigits(std::string_view text, bool upperToo) {
    // Exactly four digits also means that the value cannot overflow 16 bits.
    if (text.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : text) {
        if (!IsHexDigit(c, upperToo)) return std::nullopt;
        // Setting bit 0x20 makes an upper-case letter lower-case and leaves a lower-case one
        // alone: 'B' becomes 'b', which gives 11. Digits come before letters in ASCII, so
        // comparing with '9' is enough after the check above.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // "1a2b" goes through 1, 26 and 418 to 6699, which is 0x1a2b.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

bool IsKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Reads one value at the start of text, removing it: a bare word up to the
// next space, or a quoted text. Returns the problem, empty when none.
std::string TakeValue(std::string_view& text, std::string& value) {
    if (text.empty() || text.front() != '"') {
        // Without a further space end is npos and the rest of the text is the value. An empty
        // value passes here; for the required fields the checks at the end refuse it.
        const std::size_t end = text.find(' ');
        value = std::string(text.substr(0, end));
        if (value.find('"') != std::string::npos) return "a quote inside a bare value";
        text.remove_prefix(value.size());
        return {};
    }
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            text.remove_prefix(at + 1);
            if (!text.empty() && text.front() != ' ') return "no space after a closing quote";
            return {};
        }
        if (c == '\\') {
            if (at + 1 == text.size() || (text[at + 1] != '"' && text[at + 1] != '\\')) {
                return "a backslash not followed by \" or \\";
            }
            // Steps over the backslash, so that an escaped quote is added to the value and not
            // taken for the closing one.
            ++at;
            value += text[at];
        } else {
            value += c;
        }
    }
    return "unterminated quote";
}

std::string Quoted(std::string_view text) { return "(\"" + std::string(text) + "\")"; }

}  // namespace

Parsed<ImageAnnouncement> ParseImageAnnouncement(std::string_view comment) {
    std::map<std::string, std::string, std::less<>> fields;
    while (true) {
        while (!comment.empty() && comment.front() == ' ') comment.remove_prefix(1);
        if (comment.empty()) break;
        std::size_t keyEnd = 0;
        while (keyEnd < comment.size() && IsKeyCharacter(comment[keyEnd])) ++keyEnd;
        // Refuses an empty key, a word that ends the text without '=', and a key broken by another
        // character, such as "a.b=1".
        if (keyEnd == 0 || keyEnd == comment.size() || comment[keyEnd] != '=') {
            return {std::nullopt, "a field is not key=value " + Quoted(comment.substr(0, comment.find(' ')))};
        }
        const std::string key(comment.substr(0, keyEnd));
        comment.remove_prefix(keyEnd + 1);
        std::string value;
        if (std::string problem = TakeValue(comment, value); !problem.empty()) {
            return {std::nullopt, problem + " in the " + key + " field"};
        }
        // emplace keeps the first value and reports false for a key already there, so a repeated
        // field is refused even when its key is otherwise ignored.
        if (!fields.emplace(key, value).second) return {std::nullopt, "the " + key + " field is there twice"};
    }
    for (const char* key : {"product", "id", "version"}) {
        if (!fields.contains(key)) return {std::nullopt, std::string("no ") + key + " field"};
    }
    ImageAnnouncement announcement;
    announcement.product = fields["product"];
    if (announcement.product.empty()) return {std::nullopt, "the product is empty"};
    const std::string& id = fields["id"];
    // An id shorter than four characters gives a shorter view, which FourHexDigits refuses. The
    // length of 9 is tested before substr(5), which would throw on an id of fewer than five
    // characters.
    const auto vid = FourHexDigits(std::string_view(id).substr(0, 4), false);
    const auto pid =
        id.size() == 9 && id[4] == ':' ? FourHexDigits(std::string_view(id).substr(5), false) : std::nullopt;
    if (!vid || !pid) return {std::nullopt, "id is not vid:pid in lower-case hexadecimal " + Quoted(id)};
    announcement.id = DeviceId{*vid, *pid};
    const std::string& version = fields["version"];
    const auto number = FourHexDigits(version, true);
    if (!number) return {std::nullopt, "version is not four hexadecimal digits " + Quoted(version)};
    announcement.version = *number;
    return {announcement, {}};
}
