#include "FirmwareFile.h"

#include <memory>

#include "CharConv.h"
#include "platform/regular_file.h"

namespace {

constexpr std::size_t kLongestPath = 259;

bool NamesAFileOfTheFolder(const std::wstring& product) {
    if (product.empty() || product == L"." || product == L"..") return false;
    // The length 3 is needed: without it the wide literal would end at its NUL, and a product
    // holding a NUL would pass.
    return product.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

}  // namespace

std::wstring FirmwareFilePath(const std::wstring& folder, const std::wstring& product) {
    if (folder.empty() || !NamesAFileOfTheFolder(product)) return {};
    return folder + product + L".bin";
}

bool FirmwareFileExists(const std::wstring& path) {
    if (path.empty() || path.size() > kLongestPath) return false;
    CCharConv conv;
    std::unique_ptr<char[]> ansi(conv.WideToAnsi(path.c_str()));
    std::unique_ptr<wchar_t[]> back(conv.AnsiToWide(ansi.get()));
    if (path != back.get()) return false;
    // Looked at as the library will open it; only a regular file with bytes.
    struct stat info {};
    return platform::StatWithoutBlocking(ansi.get(), info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}
