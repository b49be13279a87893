#include "VerdictLine.h"

std::string VerdictLine(const Outcome& verdict) {
    std::string line = std::string(verdict.Succeeded() ? "upgrade successful: " : "upgrade failed: ");
    line += OutcomeCause(verdict);
    // A failed restart's cause tells it already; a good one is worth a look too.
    if (verdict.kind == OutcomeKind::Successful && verdict.restart) line += "; " + RestartCheckText(*verdict.restart);
    return line;
}
