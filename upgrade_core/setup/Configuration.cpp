#include "Configuration.h"

#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <string_view>

#include "ExeFolder.h"
#include "FileName.h"
#include "TrustRoots.h"
#include "platform/win32_profile.h"

namespace {

constexpr const wchar_t* kConfigFileName = L"QelvaroConfig.ini";
constexpr const wchar_t* kConfigSection = L"hidConnect";
constexpr DWORD kConfigValueBuffer = 260;

// The lines "[hidConnect]" (trimmed, any letter case) in the first bytes of
// the file, as the profile reader reads them; a UTF-16 file by its
// low bytes, which hold the names' ASCII letters.
int SectionsNamed(int fd) {
    std::string bytes(kConfigurationFileLimit, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::string low;
        for (std::size_t i = 2; i < bytes.size(); i += 2) low += bytes[i];
        bytes = std::move(low);
    }
    int sections = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        const auto trim = [](std::string_view& text) {
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
                text.remove_suffix(1);
        };
        trim(line);
        if (!line.starts_with('[')) continue;
        line.remove_prefix(1);
        line = line.substr(0, line.find(']'));
        trim(line);
        sections += ::strncasecmp(line.data(), "hidConnect", line.size()) == 0 && line.size() == 10;
    }
    return sections;
}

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
    ids.sections = SectionsNamed(fd.Get());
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
