// One headset's upgrade on the command's output, for upgrade and upgrade
// --all alike (which labels each line with the headset): its connect, its
// image, and its end: the error line with what to do first (standard
// error, or JSON's "error" event), then the verdict line last on standard
// output and the "result" event last in JSON Lines, so that a log of
// either says how the upgrade ended.
#pragma once

#include <QJsonObject>
#include <string>

#include "CliOutput.h"
#include "Headset.h"
#include "ImagePlan.h"
#include "Outcome.h"

struct VerdictView {
    Headset headset;           // as it was before its upgrade
    std::string label;         // upgrade --all: "A1 on 1-2: " before each line; empty for one headset
    bool downloaded = false;   // the image went out (a download ran)
    bool successSaid = false;  // the download's "Successful" line is out already
    std::string errorLine;     // the face's own words for the error line; empty: the verdict's
    bool errorTold = false;    // the error line is out already
    int signal = 0;            // stopped: the signal's number, added to the status
    QJsonObject resultFields;  // more fields of the result event
};

// The verdict's line on standard output: "Verified: Model 7 V_101 (was
// V_100)", "Up to date: Model 7 V_101", "Failed: <cause>"; empty for a
// success that its download's line said already.
std::string StdoutVerdictLine(const Outcome& verdict, const VerdictView& view);
// The result event's fields: ok, outcome, cause, advice (up_to_date and
// status for one that is).
QJsonObject ResultFields(const Outcome& verdict);
// Tells the verdict; the exit status it gives.
int TellVerdict(CliOutput& out, const Outcome& verdict, const VerdictView& view);

// "Connected: Model 7 V_100" and the connected event (product, version).
void TellConnected(CliOutput& out, const Headset& headset, const std::string& label = {});
// "Image: ..." and the image event (ImageFactsJson).
void TellImage(CliOutput& out, const ImageFacts& image, const std::string& label = {});
