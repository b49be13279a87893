// The verbs of qelvaro-cli, in one table (CliVerbs.cpp): each one's name,
// the options it accepts, its usage, its help and its run. The parse of the
// command line, --help, a usage error's usage and the dispatch all read it,
// so that a verb is there whole or not at all.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "CliOptionTable.h"
#include "CliOutput.h"

class ConsoleCapture;

// A verb run for its output (list, history): output that could not be
// written ends it with kStatusOutputFailed.
using ReportRun = int (*)(const CliOptions& options, CliOutput& out);
// A verb that upgrades (upgrade, station): it runs with the library's console
// text taken from descriptor 1, and its status stands when its output is lost.
using UpgradeRun = int (*)(const CliOptions& options, CliOutput& out, ConsoleCapture* console);
using VerbRun = std::variant<ReportRun, UpgradeRun>;

namespace verb_checks {

constexpr bool IsNameCharacter(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The options a usage names ("[--serial S | --port P]"); nullopt when it
// names one that is no option.
constexpr std::optional<OptionSet> OptionsNamedIn(std::string_view usage) {
    OptionSet named;
    for (std::size_t at = usage.find("--"); at != std::string_view::npos; at = usage.find("--", at)) {
        std::size_t end = at;
        while (end < usage.size() && IsNameCharacter(usage[end])) ++end;
        // By value, not by pointer: a sanitizer's build takes no pointer
        // comparison as a constant expression.
        const std::string_view name = usage.substr(at, end - at);
        bool found = false;
        for (const OptionEntry& entry : kCliOptions) {
            if (entry.name != name) continue;
            named.Add(entry.option);
            found = true;
        }
        if (!found) return std::nullopt;
        at = end;
    }
    return named;
}

}  // namespace verb_checks

struct Verb {
    // Made only in constant expressions, where a verb without a name or a
    // help, or whose usage does not name exactly the options it accepts,
    // does not compile. Its run is a required argument of one of the two
    // kinds, which a null pointer does not choose between.
    consteval Verb(std::string_view name, OptionSet accepts, std::string_view usage, std::string_view help,
                   std::string_view statuses, VerbRun run, bool hidden = false)
        : name(name), accepts(accepts), usage(usage), help(help), statuses(statuses), run(run), hidden(hidden) {
        if (name.empty() || help.empty()) throw "a verb has a name and a help text";
        if (!hidden && statuses.empty()) throw "a verb's help tells its exit statuses";
        if (verb_checks::OptionsNamedIn(usage) != accepts)
            throw "a verb's usage names the options it accepts, and no other";
    }

    const std::string_view name;
    const OptionSet accepts;
    // Its options as the usage shows them after its name, '\n' between lines.
    const std::string_view usage;
    // Its text in --help, '\n' between lines.
    const std::string_view help;
    // Its exit statuses in its own --help, one "  N    what" a line.
    const std::string_view statuses;
    const VerbRun run;
    // Kept to the command itself (the station's workers): the usage,
    // --help and the completion do not show it.
    const bool hidden;
};

// In the order the usage and --help list them.
std::span<const Verb> CliVerbs();
// Nullptr for a word that is no verb's name.
const Verb* FindVerb(std::string_view name);
