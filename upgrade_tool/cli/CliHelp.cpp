/*
 * Builds the program's help texts: the short usage, one verb's help and the whole help. Names,
 * usages and option lines come from the verb and option tables, with hidden entries left out, and
 * pass through shared layout helpers so that the columns agree. The exit statuses are written by
 * hand, while the list of verdicts under each status is computed from ExitStatusOf; a change of
 * status therefore has to be made in the prose too.
 */
#include "CliHelp.h"

#include <string_view>

#include "CliVerbs.h"
#include "ExitStatus.h"
#include "Outcome.h"

namespace {

constexpr std::string_view kProgram = "qelvaro-cli";

constexpr std::string_view kAbout =
    "Upgrades the firmware of the Murtela headset from a terminal, a script or a fleet tool,\n"
    "with the upgrade tool's own upgrade session, without a window. It reads QelvaroConfig.ini,\n"
    "libMurtelaHID.so and the firmware image (\"<product string>.bin\") from its own folder.\n";

// Fixed text, which nothing checks against ExitStatusOf, although CliHelp prints it right above
// the computed VerdictLines.
constexpr std::string_view kExitStatuses =
    "Exit status:\n"
    "  0    upgrade: \"Successful\" and the headset restarted and came back (with\n"
    "       --no-verify: \"Successful\" alone; --all: every headset), or \"Up to date\":\n"
    "       the signed image's version is the headset's already; list: a headset is\n"
    "       present and can be opened; check: every headset is up to date or due (an\n"
    "       upgrade would send it an image that passes its checks)\n"
    "  1    upgrade: \"Failed\" (--all: any headset); the error line says why and what to do;\n"
    "       station: a headset failed (0: none did)\n"
    "  2    no headset (or none with the chosen serial or port) connected within --wait;\n"
    "       list, check: none present; --all: none present, or one gone before its turn\n"
    "  3    no usable firmware file for the headset's product (\"No upgrade files found !\"):\n"
    "       none, or one that is empty, unreadable, not a regular file or too large; or,\n"
    "       with a trusted key installed, an image not signed by it for this headset, or\n"
    "       one older than the headset's firmware (without --allow-older); nothing is sent;\n"
    "       check: an upgrade would refuse the image of any headset\n"
    "  4    cannot run: configuration missing or its ids not four lower-case hexadecimal\n"
    "       digits, library missing, no access to the headset, another upgrade running on\n"
    "       this machine, more than one headset plugged in and none chosen\n"
    "  5    upgrade: \"Successful\", but the headset did not restart, or did not come back,\n"
    "       within --verify-timeout\n"
    "  6    upgrade: \"Successful\", but the headset came back with another version than\n"
    "       the image announced\n"
    "  64   usage error\n"
    "  74   list, check, history, --help, --version: standard output could not be written (an\n"
    "       upgrade keeps its result's status and says so on standard error)\n"
    "  128+N  stopped by signal N while waiting (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP);\n"
    "         once the upgrade request is sent, signals are refused until the result\n"
    "         (--all then upgrades no further headset)\n";

constexpr std::string_view kExamples =
    "Example:\n"
    "  qelvaro-cli upgrade --wait 30 && echo upgraded\n"
    "  qelvaro-cli check && qelvaro-cli upgrade --all\n"
    "  qelvaro-cli upgrade --serial A1\n"
    "  qelvaro-cli upgrade --all\n"
    "  qelvaro-cli station --count 20\n";

// Lines of text after a first line's start, each further line indented to
// the first one's column.
std::string Lines(std::string_view text, std::size_t column) {
    // "a\nb" at column 4 becomes "a", then four spaces and "b", each line ended. A text that
    // itself ends in a line break would gain a last line of spaces, so the tables' texts should
    // end without one; an empty text gives a bare line break.
    std::string lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (start > 0) lines += std::string(column, ' ');
        // On the last line end is npos, and substr cuts the huge count down to what is left.
        lines += text.substr(start, end - start);
        lines += '\n';
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// Counted from 0. A name of up to 19 characters fits before it: 2 of indent, 19, and 2 spaces make
// 23.
constexpr std::size_t kTextColumn = 23;

// Each visible option's help is one line of at most 79 columns beside its
// name, in every help.
constexpr bool OptionsTakeOneLineEach() {
    for (const OptionEntry& option : kCliOptions) {
        if (option.hidden) continue;
        // The indent, the name, and a space with the value's word if there is one: "--wait
        // SECONDS" takes 2 + 6 + 1 + 7 = 16. Its help starts at column 23 and may have 56
        // characters.
        const std::size_t name = 2 + option.name.size() + (option.TakesValue() ? 1 + option.value.size() : 0);
        // The same rule as HelpEntry's padding; the two must change together, or the check
        // measures a layout that is not printed. A name that ends at 22 puts its help at 24, which
        // leaves 55 characters.
        const std::size_t column = name + 2 <= kTextColumn ? kTextColumn : name + 2;
        if (option.help.find('\n') != std::string_view::npos || column + option.help.size() > 79) return false;
    }
    return true;
}
// An option whose help is too long, or has a line break, stops the build here.
static_assert(OptionsTakeOneLineEach());

// "  list                 the headsets present ...": a name, and its text
// in a column of its own, beside it or two spaces after a long name.
std::string HelpEntry(std::string_view name, std::string_view help) {
    std::string entry = "  " + std::string(name);
    // "  list" is 6 wide and gets 17 spaces. Further lines of the help are indented to kTextColumn
    // even when a long name has pushed the first one to the right.
    entry += std::string(entry.size() + 2 <= kTextColumn ? kTextColumn - entry.size() : 2, ' ');
    return entry + Lines(help, kTextColumn);
}

// "usage: qelvaro-cli list [--json]", or "       qelvaro-cli ..." after the first.
std::string VerbUsage(const Verb& verb, bool first) {
    // Both beginnings are 7 wide, so the program names stand under each other. A usage of several
    // lines continues under its own first character: for "usage: qelvaro-cli list " that is column
    // 24.
    const std::string start =
        (first ? "usage: " : "       ") + std::string(kProgram) + " " + std::string(verb.name) + " ";
    return start + Lines(verb.usage, start.size());
}

// "  --wait SECONDS       how long ...": an option's line in --help.
std::string OptionLine(const OptionEntry& option) {
    std::string name(option.name);
    if (option.TakesValue()) name += " " + std::string(option.value);
    return HelpEntry(name, option.help);
}

}  // namespace

std::string CliUsage() {
    std::string usage;
    // The text is still empty at the first visible verb, which gets the "usage: " label even if
    // hidden verbs stand before it in the table.
    for (const Verb& verb : CliVerbs())
        if (!verb.hidden) usage += VerbUsage(verb, usage.empty());
    return usage + "       " + std::string(kProgram) + " --help | --version\n";
}

std::string CliVerbHelp(const Verb& verb) {
    std::string help = VerbUsage(verb, true) + "       " + std::string(kProgram) + " " + std::string(verb.name) +
                       " --help\n\n" + Lines(verb.help, 0) + "\n";
    // Gathered before the heading is written, so that a verb with no visible options gets no
    // "Options:" section.
    std::string options;
    for (const OptionEntry& option : kCliOptions)
        if (!option.hidden && verb.accepts.Has(option.option)) options += OptionLine(option);
    if (!options.empty()) help += "Options:\n" + options + "\n";
    return help + "Exit status:\n" + std::string(verb.statuses) + "\n" + "The whole help: " + std::string(kProgram) +
           " --help; the manual: man " + std::string(kProgram) + "\n";
}

// Each status with the verdicts that end with it, as the JSON result's
// outcome and the history name them.
std::string VerdictLines() {
    std::string text = "Verdicts (the JSON result's outcome, the history's record), by status:\n";
    // Walks the statuses as consecutive numbers. A verdict whose status lies outside this range is
    // not listed.
    for (int status = kStatusOk; status <= kStatusUnexpectedVersion; ++status) {
        std::string line = "  " + std::to_string(status) + "   ";
        bool any = false;
        for (OutcomeKind kind : EveryVerdict()) {
            if (ExitStatusOf(kind) != status) continue;
            const std::string name = std::string(any ? ", " : "") + OutcomeName(kind);
            // The name is measured with its leading ", ": a line of 80 and a name of 10 make 90,
            // so the line is closed with a comma and the name starts the next one without those
            // two characters. The closing comma is not measured, so a full line can reach 89. The
            // new line's 6 spaces match the width of "  0   ".
            if (line.size() + name.size() > 88) {
                text += line + (any ? ",\n" : "\n");
                line = "      " + name.substr(any ? 2 : 0);
            } else {
                line += name;
            }
            any = true;
        }
        // A status that no verdict ends with is left out altogether.
        if (any) text += line + "\n";
    }
    return text;
}

std::string CliHelp() {
    // Verbs and options follow each other without a heading, in one column, since both go through
    // HelpEntry.
    std::string help = std::string(kAbout) + "\n";
    for (const Verb& verb : CliVerbs())
        if (!verb.hidden) help += HelpEntry(verb.name, verb.help);
    for (const OptionEntry& option : kCliOptions)
        if (!option.hidden) help += OptionLine(option);
    return help + "\n" + std::string(kExitStatuses) + "\n" + VerdictLines() + "\n" + std::string(kExamples);
}
