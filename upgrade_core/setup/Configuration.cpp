#include "Configuration.h"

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
    ConfiguredIds ids;
    if (RefusesUntrustedRoots() && UntrustedConfiguration()) {
        ids.refused = true;
        return ids;
    }
    // The file is opened here by its name's UTF-8 bytes; the profile reader,
    // which converts a name with the locale's code set, reads it through
    // its descriptor's name, which every locale carries. Both keys come from
    // the one file.
    const auto bytes = FileNameBytes(ConfigurationFilePath());
    const int fd = bytes && !bytes->empty() ? platform::OpenRegularFile(bytes->c_str()) : -1;
    if (fd < 0) return ids;
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    wchar_t value[kConfigValueBuffer];
    GetPrivateProfileStringW(kConfigSection, L"vid", L"", value, kConfigValueBuffer, path.c_str());
    ids.vid = value;
    GetPrivateProfileStringW(kConfigSection, L"pid", L"", value, kConfigValueBuffer, path.c_str());
    ids.pid = value;
    ::close(fd);
    return ids;
}
