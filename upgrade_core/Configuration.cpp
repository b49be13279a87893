#include "Configuration.h"

#include "ExeFolder.h"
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
    const std::wstring path = ConfigurationFilePath();
    ConfiguredIds ids;
    wchar_t value[kConfigValueBuffer];
    GetPrivateProfileStringW(kConfigSection, L"vid", L"", value, kConfigValueBuffer, path.c_str());
    ids.vid = value;
    GetPrivateProfileStringW(kConfigSection, L"pid", L"", value, kConfigValueBuffer, path.c_str());
    ids.pid = value;
    return ids;
}
