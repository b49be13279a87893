/*
 * Converts text between a multibyte code page and wchar_t under the calling contract of the
 * Windows functions. Both directions check their arguments, work out the input length, convert the
 * whole input into a string through iconv_text, and pass that to Deliver, which answers a size
 * query or copies. A failure returns 0 with the reason in the thread's last error; success leaves
 * the last error as it was.
 */
#include "platform/win32_code_page.h"

#include <cstring>
#include <cwchar>
#include <limits>

#include "iconv_text.h"
#include "platform/win32_error.h"

namespace {

std::string CodeSetOf(UINT codePage) { return codePage == CP_UTF8 ? "UTF-8" : platform::LocaleCodeSet(); }

bool SupportedCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Copies the result out as the Windows calls do: size query, or a copy that
// must fit whole.
template <class Char>
int Deliver(const std::basic_string<Char>& result, Char* out, int capacity) {
    // The length is returned as an int, so a longer result is refused before the cast below.
    if (result.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int needed = static_cast<int>(result.size());
    if (capacity == 0) return needed;
    // A result of 4 units with a capacity of 3 copies nothing, not the first 3.
    if (needed > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, result.data(), result.size() * sizeof(Char));
    return needed;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                        int wideCapacity) {
    if (!SupportedCodePage(codePage) || multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 ||
        wideCapacity < 0 || (wideCapacity > 0 && wide == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1 means a terminated string, and the terminator is converted too: "abc" gives length 4.
    // With an explicit length of 3 the output has no terminator.
    size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
    auto decoded = platform::DecodeBytes(std::string_view(multiByte, length), CodeSetOf(codePage),
                                         platform::InvalidBytes::Replace);
    if (!decoded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(*decoded, wide, wideCapacity);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteCapacity, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!SupportedCodePage(codePage) || wide == nullptr || wideLength == 0 || wideLength < -1 ||
        multiByteCapacity < 0 || (multiByteCapacity > 0 && multiByte == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = wideLength == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideLength);
    bool used = false;
    auto encoded = platform::EncodeWide(std::wstring_view(wide, length), CodeSetOf(codePage),
                                        platform::Unrepresentable::Substitute, defaultChar ? defaultChar : "?", &used);
    if (!encoded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before Deliver, so a size query or a buffer that is too small reports it as well.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    return Deliver(*encoded, multiByte, multiByteCapacity);
}
