#include "CliCommandLine.h"

#include "CliVerbs.h"

namespace {

// Options that are each right alone but not together.
std::string Conflict(const CliOptions& options) {
    if (options.all && !(options.serial.empty() && options.port.empty()))
        return "--all upgrades every headset: it cannot go with --serial or --port";
    if (options.json && options.consoleFile == "-")
        return "--console - (standard output) cannot go with --json: the library's texts would break the JSON Lines";
    if (options.json && options.csv) return "--csv and --json are two forms of the same records: give one";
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

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // The verb's own help.
        if (name == "--help" || name == "-h") {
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
            value = args[++i];
        }
        if (!ApplyOption(option->option, value.value_or(std::string()), line.options, error)) return std::nullopt;
    }
    error = Conflict(line.options);
    if (!error.empty()) return std::nullopt;
    return line;
}
