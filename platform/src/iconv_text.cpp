/*
 * Converts between bytes of a named code set and wchar_t by running iconv over small stack chunks.
 * Both directions append what iconv produced, then look at why it stopped: input used up, chunk
 * full, or a unit it cannot convert, which the caller's policy replaces, escapes or turns into
 * failure. Bytes escaped while decoding can be restored by encoding with the matching policy.
 */
#include "iconv_text.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace platform {
namespace {

// glibc's name for the platform's wchar_t encoding.
constexpr const char* kWideCodeSet = "WCHAR_T";

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice; ok() must
// be checked before get() is used.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

constexpr bool IsEscapedByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace

std::string LocaleCodeSet() {
    // Asked anew on each call, so the answer follows a later setlocale.
    const char* codeSet = nl_langinfo(CODESET);
    return codeSet && *codeSet ? codeSet : "ANSI_X3.4-1968";
}

std::optional<std::wstring> DecodeBytes(std::string_view bytes, const std::string& codeSet, InvalidBytes invalid) {
    Converter conv(kWideCodeSet, codeSet.c_str());
    if (!conv.ok()) return std::nullopt;

    std::wstring out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    wchar_t chunk[256];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof(chunk);
        size_t r = iconv(conv.get(), &in, &inLeft, &outPtr, &outLeft);
        // Appended before the error is handled, so text converted ahead of a bad byte keeps its
        // place.
        out.append(chunk, (sizeof(chunk) - outLeft) / sizeof(wchar_t));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): take one byte out.
        unsigned char bad = static_cast<unsigned char>(*in);
        // In UTF-8, the bytes 41 FF 42 become A, U+DCFF, B with Escape, or A, U+FFFD, B with
        // Replace. A cut-off E2 82 yields two marks, one per byte.
        out.push_back(invalid == InvalidBytes::Escape ? static_cast<wchar_t>(0xDC00 + bad) : L'\uFFFD');
        ++in;
        --inLeft;
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::optional<std::string> EncodeWide(std::wstring_view text, const std::string& codeSet, Unrepresentable policy,
                                      std::string_view substitute, bool* usedSubstitute) {
    Converter conv(codeSet.c_str(), kWideCodeSet);
    if (!conv.ok()) return std::nullopt;
    if (usedSubstitute) *usedSubstitute = false;

    std::string out;
    char chunk[512];
    auto flushInto = [&](char* outPtr) { out.append(chunk, static_cast<size_t>(outPtr - chunk)); };

    size_t pos = 0;
    while (pos < text.size()) {
        if (policy == Unrepresentable::Escape && IsEscapedByte(text[pos])) {
            // U+DCFF becomes byte FF. These go round iconv, which would reject such a value as a
            // character.
            out.push_back(static_cast<char>(text[pos] - 0xDC00));
            ++pos;
            continue;
        }
        // Convert the run up to the next escaped byte (or the end).
        size_t end = pos;
        while (end < text.size() && !(policy == Unrepresentable::Escape && IsEscapedByte(text[end]))) ++end;
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data() + pos));
        size_t inLeft = (end - pos) * sizeof(wchar_t);
        while (inLeft > 0) {
            char* outPtr = chunk;
            size_t outLeft = sizeof(chunk);
            size_t r = iconv(conv.get(), &in, &inLeft, &outPtr, &outLeft);
            flushInto(outPtr);
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // Under Escape a lossy result is no use, so the whole conversion fails instead of
            // substituting.
            if (policy == Unrepresentable::Escape) return std::nullopt;
            out.append(substitute);
            if (usedSubstitute) *usedSubstitute = true;
            in += sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
        }
        // Return a state-dependent encoding to its initial state.
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        // This can write a closing shift sequence, which has to precede a raw escaped byte that
        // follows the run.
        iconv(conv.get(), nullptr, nullptr, &outPtr, &outLeft);
        flushInto(outPtr);
        pos = end;
    }
    return out;
}

}  // namespace platform
