/*
 * Makes the checks that come before a headset is looked for: first the roots of trust, then the
 * configuration file and its ids. The first refusal gives one error line and nullopt, so callers
 * need only return their status.
 */
#include "ConfiguredId.h"

#include "CliStatus.h"
#include "CliText.h"
#include "Configuration.h"
#include "ConfigurationCheck.h"

std::optional<DeviceId> ReadConfiguredId(CliOutput& out, RootsUsed used) {
    for (const UntrustedRoot& root : UntrustedProgramRoots(used)) {
        if (!RefusesUntrustedRoots()) {
            out.Notice(root.WarningText());
            // A warning does not end the loop, so the remaining untrusted roots are told as well.
            continue;
        }
        out.Error(kStatusCannotRun, root.RefusalText());
        return std::nullopt;
    }
    // The window's own check of the file and its ids, said as the error line.
    const ConfiguredIds ids = ReadConfiguredIds();
    const std::wstring problem = ConfigurationProblem(ConfigurationFilePath(), ids);
    if (!problem.empty()) {
        out.Error(kStatusCannotRun, Utf8(problem));
        return std::nullopt;
    }
    // Reached once the ids have passed; a notice does not stop the run.
    if (const std::wstring notice = ConfigurationNotice(ConfigurationFilePath(), ids); !notice.empty())
        out.NoticeOnce(Utf8(notice));
    return DeviceIdOfTexts(ids.vid, ids.pid);
}
