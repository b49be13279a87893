/*
 * Turns a folder and a product string into one image path, then opens that path and sorts what is
 * there into missing, unusable or usable. Type and size are read through the open descriptor, not
 * by name, so they belong to the very file handed back. A path left empty by the first step comes
 * out of the second as missing.
 */
#include "FirmwareFile.h"

#include <cerrno>
#include <sys/stat.h>

#include <cstring>

#include "FileName.h"
#include "platform/regular_file.h"

namespace {

bool NamesAFileOfTheFolder(const std::wstring& product) {
    if (product.empty() || product == L"." || product == L"..") return false;
    // The length 3 makes the NUL one of the characters searched for; without it the set would end
    // at the backslash.
    return product.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

FirmwareImage Unusable(const std::wstring& path, const std::string& why) {
    return {{FirmwareCheck::State::Unusable, path + WideFileName(why)}, FileDescriptor()};
}

}  // namespace

std::wstring FirmwareFilePath(const std::wstring& folder, const std::wstring& product) {
    if (folder.empty() || !NamesAFileOfTheFolder(product)) return {};
    return folder + product + L".bin";
}

FirmwareImage OpenFirmwareImage(const std::wstring& path) {
    const auto bytes = path.empty() ? std::nullopt : FileNameBytes(path);
    if (!bytes) return {};
    FileDescriptor file(platform::OpenWithoutBlocking(bytes->c_str()));
    struct stat info {};
    // errno is kept at once, before a later call can change it. info is filled in only when this
    // is 0, so the checks on it come last.
    const int error = !file.Valid() ? errno : ::fstat(file.Get(), &info) == 0 ? 0 : errno;
    // No file can be there by a name longer than the system allows.
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return {};
    if (error == EACCES || error == EPERM) return Unusable(path, ": permission denied");
    if (error != 0) return Unusable(path, std::string(": ") + std::strerror(error));
    if (!S_ISREG(info.st_mode)) return Unusable(path, " is not a regular file");
    if (info.st_size == 0) return Unusable(path, " is empty");
    if (info.st_size > kLargestImage)
        return Unusable(path, " is larger than the library can send (" + std::to_string(info.st_size) + " bytes)");
    return {{FirmwareCheck::State::Usable, {}, info.st_size}, std::move(file)};
}
