/*
 * Looks for both id texts in an interface path; npos must be excluded first, since it also exceeds
 * 0.
 */
#include "HidInterfaceScan.h"

namespace {

bool FoundAfterStart(const std::wstring& path, const std::wstring& text) {
    const std::size_t at = path.find(text);
    return at != std::wstring::npos && at > 0;
}

}  // namespace

bool InterfacePathMatches(const std::wstring& path, const std::wstring& vid, const std::wstring& pid) {
    return FoundAfterStart(path, vid) && FoundAfterStart(path, pid);
}
