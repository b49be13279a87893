// qelvaro-cli list: the headsets of the configured ids, one per USB device.
#include <QJsonArray>

#include "CliCommands.h"
#include "CliStatus.h"
#include "CliText.h"
#include "ConfiguredId.h"
#include "HeadsetListing.h"
#include "UpgradeRuns.h"

namespace {

// The last upgrade of headset, when it was interrupted, is an added last
// column and the JSON field "interrupted"; the other fields stay as they are.
void Show(CliOutput& out, const Headset& headset) {
    std::string nodes;
    QJsonArray nodeArray;
    for (const std::string& node : headset.nodes) {
        // The comma goes before each node but the first: /dev/hidraw0 and /dev/hidraw1 become
        // "/dev/hidraw0,/dev/hidraw1", one column of the row.
        nodes += (nodes.empty() ? "" : ",") + node;
        nodeArray.append(QString::fromStdString(node));
    }
    // Looked up once and used for both the row and the object, so the two agree.
    const std::optional<HistoryRecord> interrupted = InterruptedLastUpgrade(headset);
    std::vector<std::string> row{headset.product,
                                 headset.VersionText(),
                                 headset.id.Text(),
                                 nodes,
                                 headset.Accessible() ? "ok" : "no access: " + headset.Reason(),
                                 TextColumn(headset.serial),
                                 TextColumn(headset.port)};
    // Appended after the seven fixed columns, so a script that counts columns from the left is not
    // disturbed.
    if (interrupted) row.push_back(InterruptedRunText(*interrupted) + ": upgrade it again");
    out.Row(row);
    // The ids are texts of four hexadecimal digits, 0x1a2b as "1a2b", because JSON numbers are
    // decimal.
    QJsonObject object{{"product", QString::fromStdString(headset.product)},
                       {"version", QString::fromStdString(headset.VersionText())},
                       {"vid", QString::asprintf("%04x", headset.id.vid)},
                       {"pid", QString::asprintf("%04x", headset.id.pid)},
                       {"nodes", nodeArray},
                       {"access", headset.Accessible()},
                       {"serial", QString::fromStdString(headset.serial)},
                       {"port", QString::fromStdString(headset.port)}};
    if (!headset.Accessible()) object.insert("reason", QString::fromStdString(headset.Reason()));
    if (interrupted) object.insert("interrupted", InterruptedRunJson(*interrupted));
    out.Object(object);
}

}  // namespace

int RunListCommand(const CliOptions&, CliOutput& out) {
    const auto id = ReadConfiguredId(out, RootsUsed::Configuration);
    if (!id) return kStatusCannotRun;
    const auto headsets = ListHeadsets(*id);
    // No list is not an empty list: here the devices could not be read, which is status 4, while
    // an empty list below means that none is present, status 2.
    if (!headsets) {
        out.Error(kStatusCannotRun,
                  "the list of HID devices cannot be read (udev): check that /sys and /run/udev "
                  "are available");
        return kStatusCannotRun;
    }
    // Points into headsets, which must not change while this is in use.
    const Headset* denied = nullptr;
    // The headsets are all shown before an error is given, so one that cannot be opened does not
    // hide the others.
    for (const Headset& headset : *headsets) {
        Show(out, headset);
        if (!headset.Accessible() && !denied) denied = &headset;
    }
    if (headsets->empty()) {
        out.Error(kStatusNoHeadset, "no headset " + id->Text() + " is present: plug it in");
        return kStatusNoHeadset;
    }
    // One headset without access decides the status even when others can be opened. The error line
    // gives the first one's reason; the rows have told each its own.
    if (denied) {
        out.Error(kStatusCannotRun, NoAccessMessage(denied->Reason()));
        return kStatusCannotRun;
    }
    return kStatusOk;
}
