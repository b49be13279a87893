#include "VerdictOutput.h"

#include "CliText.h"
#include "ExitStatus.h"
#include "ImageJson.h"

namespace {

std::string ErrorLine(const Outcome& verdict, const VerdictView& view) {
    if (!view.errorLine.empty()) return view.errorLine;
    // Nothing was sent: the command's words for why.
    if (!view.downloaded) return RefusalLine(verdict, view.headset.product);
    // A restart's cause says itself that the image went out.
    return (verdict.restart ? "" : "the upgrade failed: ") + CauseAndAdvice(verdict);
}

}  // namespace

std::string StdoutVerdictLine(const Outcome& verdict, const VerdictView& view) {
    const Headset& headset = view.headset;
    if (verdict.kind == OutcomeKind::UpToDate) return "Up to date: " + headset.product + " " + headset.VersionText();
    if (!verdict.Succeeded()) return "Failed: " + OutcomeCause(verdict);
    if (verdict.restart && verdict.restart->kind == RestartCheck::Kind::Verified)
        return "Verified: " + headset.product + " " + VersionText(verdict.restart->after) + " (was " +
               VersionText(verdict.restart->before) + ")";
    return view.successSaid ? std::string() : "Successful";
}

QJsonObject ResultFields(const Outcome& verdict) {
    QJsonObject fields{{"ok", verdict.Succeeded()},
                       {"outcome", QString::fromUtf8(OutcomeName(verdict.kind))},
                       {"cause", QString::fromStdString(OutcomeCause(verdict))},
                       {"advice", QString::fromStdString(OutcomeAdvice(verdict))}};
    if (verdict.kind == OutcomeKind::UpToDate) {
        fields["up_to_date"] = true;
        fields["status"] = "Up to date";
    }
    return fields;
}

void TellConnected(CliOutput& out, const Headset& headset, const std::string& label) {
    const std::string version = headset.VersionText();
    out.Line(label + "Connected: " + headset.product + " " + version);
    out.Event("connected",
              {{"product", QString::fromStdString(headset.product)}, {"version", QString::fromStdString(version)}});
}

void TellImage(CliOutput& out, const ImageFacts& image, const std::string& label) {
    out.Line(label + "Image: " + ImageFactsText(image));
    out.Event("image", ImageFactsJson(image));
}

int TellVerdict(CliOutput& out, const Outcome& verdict, const VerdictView& view) {
    const int status = ExitStatusOf(verdict.kind) + (verdict.kind == OutcomeKind::Stopped ? view.signal : 0);
    if (status != kStatusOk && !view.errorTold) out.Error(status, view.label + ErrorLine(verdict, view));
    // A success through its restart says both lines, as one headset's upgrade does.
    if (verdict.Succeeded() && verdict.kind != OutcomeKind::UpToDate && !view.successSaid && verdict.restart &&
        verdict.restart->kind == RestartCheck::Kind::Verified)
        out.Line(view.label + "Successful");
    if (const std::string line = StdoutVerdictLine(verdict, view); !line.empty()) out.Line(view.label + line);
    QJsonObject fields = ResultFields(verdict);
    for (auto at = view.resultFields.begin(); at != view.resultFields.end(); ++at) fields.insert(at.key(), at.value());
    out.Event("result", fields);
    return status;
}
