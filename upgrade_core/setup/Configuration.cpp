#include "Configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ExeFolder.h"
#include "FileName.h"
#include "ProgramRoots.h"
#include "platform/regular_file.h"
#include "platform/win32_profile.h"

namespace {

constexpr const wchar_t* kConfigFileName = L"QelvaroConfig.ini";
constexpr const wchar_t* kConfigSection = L"hidConnect";
constexpr DWORD kConfigValueBuffer = 260;

}  // namespace

std::wstring ConfigurationFilePath() {
    const std::wstring folder = GetExeFolder();
    return folder.empty() ? std::wstring() : folder + kConfigFileName;
}

ConfiguredIds ReadConfiguredIds() {
    if (RefusesUntrustedRoots() && UntrustedConfiguration()) {
        ConfiguredIds ids;
        ids.refused = true;
        return ids;
    }
    return ReadConfiguredIds(ConfigurationFilePath());
}

ConfiguredIds ReadConfiguredIds(const std::wstring& file) {
    ConfiguredIds ids;
    // The file is opened here by its name's UTF-8 bytes; the profile reader,
    // which converts a name with the locale's code set, reads it through
    // its descriptor's name, which every locale carries. Both keys come from
    // the one file.
    const auto bytes = FileNameBytes(file);
    const int fd = bytes && !bytes->empty() ? platform::OpenRegularFile(bytes->c_str()) : -1;
    if (fd < 0) return ids;
    struct stat status {};
    if (::fstat(fd, &status) == 0) ids.fileSize = static_cast<std::uintmax_t>(status.st_size);
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    wchar_t value[kConfigValueBuffer];
    // The count copied goes past the text's end when the value holds a NUL.
    DWORD copied = GetPrivateProfileStringW(kConfigSection, L"vid", L"", value, kConfigValueBuffer, path.c_str());
    ids.vid = value;
    ids.vidHoldsNul = copied > ids.vid.size();
    copied = GetPrivateProfileStringW(kConfigSection, L"pid", L"", value, kConfigValueBuffer, path.c_str());
    ids.pid = value;
    ids.pidHoldsNul = copied > ids.pid.size();
    ::close(fd);
    return ids;
}
