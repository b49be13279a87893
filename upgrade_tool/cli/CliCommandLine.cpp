/*
 * Turns the argument words into a CommandLine, or into one error text at the first mistake. The
 * first word picks the general help, the version or a verb; the words after a verb are checked
 * against the option table and that verb's accepted options. Each accepted option is recorded in a
 * Given map, which serves to spot repeats and clashes, and is handed to ApplyOption, which fills
 * the CliOptions. Conflict runs last, because it needs the whole line.
 */
#include "CliCommandLine.h"

#include <map>

#include "CliVerbs.h"

namespace {

// The options given, each with its value (empty for a flag).
using Given = std::map<CliOption, std::string>;

// An option given again: only those that add to a list may be.
bool Repeatable(CliOption option) { return option == CliOption::Slot || option == CliOption::Slots; }

std::string Repeated(std::string_view name, const std::string& first, const std::string& second) {
    // Two serials give: --serial is given twice ("A1" and "B2"): give it once. A flag has two
    // empty values, and the bracket is dropped.
    const std::string values =
        first.empty() && second.empty() ? std::string() : " (\"" + first + "\" and \"" + second + "\")";
    return std::string(name) + " is given twice" + values + ": give it once";
}

// Options that are each right alone but not together.
std::string Conflict(const CliOptions& options, const Given& given) {
    if (options.all && !(options.serial.empty() && options.port.empty()))
        return "--all upgrades every headset: it cannot go with --serial or --port";
    // The map is asked here, not the options, because it records that an option was typed whatever
    // its value.
    if (given.count(CliOption::Serial) && given.count(CliOption::Port))
        return "--serial and --port choose a headset two ways: give one";
    if (given.count(CliOption::NoVerify) && given.count(CliOption::VerifyTimeout))
        return "--no-verify and --verify-timeout say two things of the restart after a success: give one";
    if (options.json && options.consoleFile == "-")
        return "--console - (standard output) cannot go with --json: the library's texts would break the JSON Lines";
    if (options.json && options.csv) return "--csv and --json are two forms of the same records: give one";
    // A limit of 0 counts as no limit. --csv is counted as a filter so that both tests below
    // refuse it as well.
    const bool filtered = !options.serial.empty() || options.since || options.until || !options.outcome.empty() ||
                          !options.lot.empty() || options.limit > 0 || options.csv;
    if (options.stats && (options.pruneBefore || filtered))
        return "--stats counts the whole history: it cannot go with --prune-before, a filter or --csv";
    if (options.pruneBefore && filtered)
        return "--prune-before removes the records before its date alone: it cannot go with a filter or --csv";
    return {};
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
    CommandLine line;
    if (args.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string& word = args[0];
    // The defaults already mean the general help (Ask::Help, no verb), and words after it are not
    // read.
    if (word == "--help" || word == "-h" || word == "help") return line;
    if (word == "--version") {
        if (args.size() > 1) {
            error = "--version takes nothing after it, not \"" + args[1] + "\"";
            return std::nullopt;
        }
        line.ask = CommandLine::Ask::Version;
        return line;
    }
    line.verb = FindVerb(word);
    if (!line.verb) {
        error = "unknown command \"" + word + "\"";
        return std::nullopt;
    }
    line.ask = CommandLine::Ask::Verb;

    Given given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits at the first "=" of a word that starts with "--": "--serial=A=1" gives the value
        // "A=1". "--serial=" gives a value that is present but empty, so the next word is not
        // taken for it.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // The verb's own help.
        if (name == "--help" || name == "-h") {
            // Returns at once: later words are not read and Conflict is not run, but a mistake
            // before the --help has already ended the parse.
            line.ask = CommandLine::Ask::Help;
            return line;
        }
        const OptionEntry* option = FindOption(name);
        if (!option || !line.verb->accepts.Has(option->option) || (value && !option->TakesValue())) {
            error = "unknown option \"" + args[i] + "\" for " + word;
            return std::nullopt;
        }
        if (option->TakesValue() && !value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            // The next word is taken as it stands, even with a leading dash, which "--console -"
            // relies on. The increment keeps the loop from reading it as an option.
            value = args[++i];
        }
        const auto earlier = given.find(option->option);
        if (earlier != given.end() && !Repeatable(option->option)) {
            error = Repeated(option->name, earlier->second, value.value_or(std::string()));
            return std::nullopt;
        }
        // For a repeated option emplace keeps the first value. That is enough here, since the
        // later values reach the options through ApplyOption.
        given.emplace(option->option, value.value_or(std::string()));
        if (!ApplyOption(option->option, value.value_or(std::string()), line.options, error)) return std::nullopt;
    }
    error = Conflict(line.options, given);
    if (!error.empty()) return std::nullopt;
    return line;
}
