// qelvaro-cli list: the headsets of the configured ids, one per USB device.
#include <QJsonArray>

#include "CliCommands.h"
#include "CliStatus.h"
#include "ConfiguredHeadset.h"
#include "NumberText.h"

int RunListCommand(CliOutput& out) {
    const auto configured = ReadConfiguredHeadset(out);
    if (!configured) return kStatusCannotRun;
    const auto headsets = ListHeadsets(configured->vid, configured->pid);
    if (!headsets) {
        out.Error(kStatusCannotRun,
                  "the list of HID devices cannot be read (udev): check that /sys and /run/udev "
                  "are available");
        return kStatusCannotRun;
    }
    const HeadsetEntry* denied = nullptr;
    for (const HeadsetEntry& headset : *headsets) {
        // A headset whose identity could not be read shows the configured ids.
        const unsigned vid = headset.vid ? headset.vid : ParseHexId(configured->vid) & 0xFFFF;
        const unsigned pid = headset.pid ? headset.pid : ParseHexId(configured->pid) & 0xFFFF;
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", vid, pid);
        std::string nodes;
        QJsonArray nodeArray;
        for (const std::string& node : headset.nodes) {
            nodes += (nodes.empty() ? "" : ",") + node;
            nodeArray.append(QString::fromStdString(node));
        }
        out.Line(Utf8(headset.product) + "\t" + Utf8(headset.version) + "\t" + ids + "\t" + nodes + "\t" +
                 (headset.access ? "ok" : "no access: " + headset.reason));
        QJsonObject event{{"product", QString::fromStdWString(headset.product)},
                          {"version", QString::fromStdWString(headset.version)},
                          {"vid", QString::asprintf("%04x", vid)},
                          {"pid", QString::asprintf("%04x", pid)},
                          {"nodes", nodeArray},
                          {"access", headset.access}};
        if (!headset.access) event.insert("reason", QString::fromStdString(headset.reason));
        out.Object(event);
        if (!headset.access && !denied) denied = &headset;
    }
    if (headsets->empty()) {
        out.Error(kStatusNoHeadset, "no headset " + configured->idText + " is present: plug it in");
        return kStatusNoHeadset;
    }
    if (denied) {
        out.Error(kStatusCannotRun, NoAccessMessage(*denied));
        return kStatusCannotRun;
    }
    return kStatusOk;
}
