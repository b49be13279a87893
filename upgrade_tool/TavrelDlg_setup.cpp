// The dialog's ties to the outside, made while it initialises: the status
// channel, the roots of trust, the configuration file, and the device
// library's binding.
#include "Configuration.h"
#include "ConfigurationCheck.h"
#include "LogLine.h"
#include "ProgramRoots.h"
#include "TavrelDlg.h"
#include "Utf8Text.h"

void CTavrelDlg::CreateStatusChannel() {
    const StatusChannel channel = ::CreateStatusChannel();
    m_hSharedMem = channel.mapping;
    m_pSharedMem = channel.view;
    // The window runs on without one, as it always has; the user learns why
    // its bar does not move.
    if (!channel.view)
        ReportProblem(Wide(channel.problem +
                           "; the window runs without it: its progress bar does not move and the library's "
                           "texts are not shown"));
}

void CTavrelDlg::ReportUntrustedRoots() {
    // As root the core leaves each of them unused (a configuration not
    // read, a library not loaded, keys not trusted); any other user goes on.
    for (const UntrustedRoot& root : UntrustedProgramRoots(RootsUsed::Everything))
        ReportEverywhere(RefusesUntrustedRoots() ? root.RefusalText() : root.WarningText());
}

void CTavrelDlg::ReadConfiguration(std::wstring& vid, std::wstring& pid) {
    const ConfiguredIds ids = ReadConfiguredIds();
    vid = ids.vid;
    pid = ids.pid;
    SetDlgItemText(IDC_VID, vid.c_str());
    SetDlgItemText(IDC_PID, pid.c_str());
    // Why it was not read is told already.
    if (ids.refused) return;

    // The dialog stays as it is; the log and standard error say why no
    // headset will be found.
    const std::wstring problem = ConfigurationProblem(ConfigurationFilePath(), ids);
    if (!problem.empty()) ReportProblem(problem);
    if (const std::wstring notice = ConfigurationNotice(ConfigurationFilePath(), ids); !notice.empty())
        ReportProblem(notice);
}

void CTavrelDlg::BindLibrary() {
    // A module that failed to load gives empty entry points, which the
    // binding never calls.
    const LoadedLibrary library = LoadDeviceLibrary();
    m_hDevLib = static_cast<HMODULE>(library.module);
    m_pfnIniDev = library.entry.iniDev;
    m_pfnReleaseDev = library.entry.releaseDev;
    m_pfnDownFW = library.entry.downFW;
    m_pfnWrite = library.entry.write;
    m_pfnRead = library.entry.read;
    if (!m_library) m_library = std::make_unique<BoundLibrary>(library.entry, m_pSharedMem);
}
