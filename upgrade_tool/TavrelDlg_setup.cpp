// The dialog's ties to the outside, made while it initialises: the status
// channel, the configuration file, and the device library's entry points.
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "Configuration.h"
#include "ConfigurationCheck.h"
#include "LogLine.h"
#include "TavrelDlg.h"

namespace {

// The platform's file name of the module MurtelaHID.
constexpr const wchar_t* kLibraryFileName = L"libMurtelaHID.so";

// The library opens the channel by the same mapping name.
constexpr std::string_view kChannelMappingName = MURTELA_STATUS_CHANNEL_NAME;
static_assert(kChannelMappingName == "MURTELA_EXE_HID");

}  // namespace

void CTavrelDlg::CreateStatusChannel() {
    wchar_t name[520] = {};
    std::swprintf(name, 520, L"MURTELA_EXE_HID");
    m_hSharedMem =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MURTELA_STATUS_CHANNEL_SIZE, name);
    if (!m_hSharedMem) return;
    m_pSharedMem = static_cast<char*>(MapViewOfFile(m_hSharedMem, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (m_pSharedMem) {
        // Also clears what an earlier copy of the program left behind.
        std::memset(m_pSharedMem, 0, MURTELA_STATUS_CHANNEL_SIZE);
    } else {
        CloseHandle(m_hSharedMem);
        m_hSharedMem = nullptr;
    }
}

void CTavrelDlg::ReadConfiguration(std::wstring& vid, std::wstring& pid) {
    ConfiguredIds ids = ReadConfiguredIds();
    vid = std::move(ids.vid);
    pid = std::move(ids.pid);
    SetDlgItemText(IDC_VID, vid.c_str());
    SetDlgItemText(IDC_PID, pid.c_str());

    // The dialog stays as it is; the log and standard error say why no
    // headset will be found.
    const std::wstring problem = ConfigurationProblem(ConfigurationFilePath(), vid, pid);
    if (!problem.empty()) ReportProblem(problem);
}

void CTavrelDlg::BindLibrary() {
    // The program's own path, cut after its last separator (searching down
    // to the second character), then the library's file name. A path too
    // long for the buffer binds nothing rather than a wrong file.
    std::vector<wchar_t> path(4096, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    size_t folderLength = 0;
    for (DWORD i = length ? length - 1 : 0; i >= 1; --i) {
        if (path[i] == platform::kPathSeparator) {
            folderLength = i + 1;
            break;
        }
    }
    size_t nameLength = std::wcslen(kLibraryFileName);
    if (length > 0 && length < path.size() && folderLength > 0 && folderLength + nameLength < path.size()) {
        std::wmemcpy(path.data() + folderLength, kLibraryFileName, nameLength + 1);
        m_hDevLib = LoadLibraryW(path.data());
    }

    // A module that failed to load gives five empty entry points.
    m_pfnIniDev = reinterpret_cast<MurtelaHID_IniDev_fn>(GetProcAddress(m_hDevLib, "MurtelaHID_IniDev"));
    m_pfnReleaseDev = reinterpret_cast<MurtelaHID_ReleaseDev_fn>(GetProcAddress(m_hDevLib, "MurtelaHID_ReleaseDev"));
    m_pfnDownFW = reinterpret_cast<MurtelaHID_DownFW_fn>(GetProcAddress(m_hDevLib, "MurtelaHID_DownFW"));
    m_pfnWrite = reinterpret_cast<MurtelaHID_Write_fn>(GetProcAddress(m_hDevLib, "MurtelaHID_Write"));
    m_pfnRead = reinterpret_cast<MurtelaHID_Read_fn>(GetProcAddress(m_hDevLib, "MurtelaHID_Read"));
}
