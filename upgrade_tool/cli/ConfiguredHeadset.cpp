/*
 * Reads the configured ids, checks them and hands them on with a printable "vid:pid" text, or says
 * the problem as the error line and returns nothing.
 */
#include "ConfiguredHeadset.h"

#include <QString>
#include <cstdio>

#include "CliStatus.h"
#include "Configuration.h"
#include "ConfigurationCheck.h"
#include "NumberText.h"

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

std::optional<ConfiguredHeadset> ReadConfiguredHeadset(CliOutput& out) {
    // The window's own check of the file and its ids, said as the error line.
    ConfiguredIds ids = ReadConfiguredIds();
    // The check comes before ParseHexId, so only ids that passed it are turned into numbers.
    const std::wstring problem = ConfigurationProblem(ConfigurationFilePath(), ids.vid, ids.pid);
    if (!problem.empty()) {
        out.Error(kStatusCannotRun, Utf8(problem));
        return std::nullopt;
    }
    char idText[16];
    // The masks keep each id to four digits, so the text is nine characters long and fits the
    // buffer; 0x1a is written as "001a".
    std::snprintf(idText, sizeof idText, "%04x:%04x", ParseHexId(ids.vid) & 0xFFFF, ParseHexId(ids.pid) & 0xFFFF);
    return ConfiguredHeadset{ids.vid, ids.pid, idText};
}

std::string NoAccessMessage(const HeadsetEntry& headset) {
    return "the headset is present but cannot be opened: " + headset.reason +
           ". Install the package's udev rule (access for the user at the seat), or run qelvaro-cli as that "
           "user or as root";
}
