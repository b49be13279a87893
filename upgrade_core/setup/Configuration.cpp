#include "Configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ExeFolder.h"
#include "FileName.h"
#include "TrustRoots.h"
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

ConfiguredIds ReadConfiguredIds() { return ReadConfiguredIds(ConfigurationFilePath()); }

ConfiguredIds ReadConfiguredIds(const std::wstring& file) {
    ConfiguredIds ids;
    // Checked and read through one descriptor: the keys read are the file checked.
    const auto bytes = FileNameBytes(file);
    const OpenedRoot root = OpenTrustRoot(bytes.value_or(std::string()), ::geteuid());
    if (RefusesUntrustedRoots() && root.fault) {
        ids.refused = true;
        return ids;
    }
    const FileDescriptor fd = root.OpenForReading();
    if (!fd.Valid() || !root.IsRegularFile()) return ids;
    ids.fileSize = static_cast<std::uintmax_t>(root.status.st_size);
    // The profile reader, which converts a name with the locale's code set,
    // reads it through its descriptor's name, which every locale carries.
    // Both keys come from the one file.
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd.Get());
    wchar_t value[kConfigValueBuffer];
    // The count copied goes past the text's end when the value holds a NUL.
    DWORD copied = GetPrivateProfileStringW(kConfigSection, L"vid", L"", value, kConfigValueBuffer, path.c_str());
    ids.vid = value;
    ids.vidHoldsNul = copied > ids.vid.size();
    copied = GetPrivateProfileStringW(kConfigSection, L"pid", L"", value, kConfigValueBuffer, path.c_str());
    ids.pid = value;
    ids.pidHoldsNul = copied > ids.pid.size();
    return ids;
}
