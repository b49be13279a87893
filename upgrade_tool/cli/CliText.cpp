/*
 * Composes the sentences the command prints and returns them as strings, writing nothing itself.
 * RefusalLine lets CliVerdictOf choose the wording of a verdict and falls back on CauseAndAdvice.
 * LibraryProblem checks the module before its entry points and reports the first thing wrong.
 */
#include "CliText.h"

#include <cstdio>
#include <cstring>

#include "AccessAdvice.h"
#include "DeviceLibrary.h"
#include "ExeFolder.h"
#include "ExitStatus.h"
#include "Headset.h"
#include "UpgradeLock.h"

std::string NoAccessMessage(const std::string& reason) {
    return "the headset is present but cannot be opened: " + reason + ". " + AccessAdvice("qelvaro-cli");
}

std::string TextColumn(const std::string& text) { return text.empty() ? "-" : text; }

std::string LibraryProblem(const LoadedLibrary& library) {
    const std::string path = DeviceLibraryPath();
    if (!library.module)
        return "the device library " + path +
               " is missing or cannot be loaded: reinstall qelvaro (the library belongs beside qelvaro-cli)";
    // Asked once the module is known to be there; the text names the first entry point lacking,
    // not the whole list.
    if (const char* missing = library.entry.FirstMissing())
        return "the device library " + path + " has no entry point " + missing +
               ": it does not belong to this program; reinstall qelvaro";
    return {};
}

std::string StillRunningText(int signal) {
    return "the upgrade is running and is not stopped (" + SignalName(signal) +
           "): stopping now could leave the headset unusable. It ends by itself; the result follows.";
}

std::string CauseAndAdvice(const Outcome& outcome) { return OutcomeCause(outcome) + "; " + OutcomeAdvice(outcome); }

std::string RefusalLine(const Outcome& verdict, const std::string& product) {
    switch (CliVerdictOf(verdict.kind).refusal) {
        case RefusalWords::NoUpgradeFiles:
            return "No upgrade files found ! Put the image for \"" + product + "\" as \"" + product + ".bin\" into " +
                   Utf8(GetExeFolder());
        case RefusalWords::DeviceDisconnect:
            return "Device disconnect ! The headset went away before the upgrade: plug it in and try again";
        case RefusalWords::Busy:
            return Utf8(kUpgradeBusyText);
        // The default in CliVerdict: ImageOlder, for instance, ends here and gets its own cause
        // and advice.
        case RefusalWords::Own:
            break;
    }
    return CauseAndAdvice(verdict);
}

std::string ClockText(double seconds) {
    // The fraction is cut, not rounded, and minutes are not carried into hours: 65.9 gives "1:05"
    // and 3725 gives "62:05".
    const int s = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}
