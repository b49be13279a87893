// Writes qelvaro-cli's bash completion from its template, with the verbs
// and each verb's options of the command's own verb table, so that the
// completion offers what the command takes and nothing else.
//   make_completion <template> <out>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "CliHelp.h"
#include "CliVerbs.h"

namespace {

// Names go into the completion's shell text unquoted: lower-case letters
// and dashes only.
bool IsPlainName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (!verb_checks::IsNameCharacter(c)) return false;
    return true;
}

// "--json --serial", the options the verb accepts, in the option table's order.
std::string OptionsOf(const Verb& verb) {
    std::string names;
    for (const OptionEntry& option : kCliOptions)
        if (verb.accepts.Has(option.option)) names += (names.empty() ? "" : " ") + std::string(option.name);
    return names;
}

bool Replace(std::string& text, std::string_view placeholder, const std::string& value) {
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) return false;
    text.replace(at, placeholder.size(), value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_completion <template> <out>\n";
        return 64;
    }
    std::ifstream in(argv[1]);
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    if (!in || text.empty()) {
        std::cerr << "make_completion: cannot read " << argv[1] << "\n";
        return 1;
    }

    // The verbs the usage lists: one the command keeps to itself is not
    // offered either. Each one's options are those its usage names.
    const std::string usage = CliUsage();
    std::string verbs, verbOptions, valueOptions;
    for (const Verb& verb : CliVerbs()) {
        if (usage.find("qelvaro-cli " + std::string(verb.name) + " ") == std::string::npos) continue;
        if (!IsPlainName(verb.name)) {
            std::cerr << "make_completion: the verb \"" << verb.name << "\" is not a plain name\n";
            return 1;
        }
        verbs += (verbs.empty() ? "" : " ") + std::string(verb.name);
        verbOptions += "    " + std::string(verb.name) + ") REPLY='" + OptionsOf(verb) + "' ;;\n";
    }
    for (const OptionEntry& option : kCliOptions) {
        if (!IsPlainName(option.name)) {
            std::cerr << "make_completion: the option \"" << option.name << "\" is not a plain name\n";
            return 1;
        }
        if (option.TakesValue()) valueOptions += (valueOptions.empty() ? "" : " | ") + std::string(option.name);
    }
    verbOptions.pop_back();  // the template's line ends it
    if (!Replace(text, "@QELVARO_CLI_VERBS@", verbs) || !Replace(text, "@QELVARO_CLI_VERB_OPTIONS@", verbOptions) ||
        !Replace(text, "@QELVARO_CLI_VALUE_OPTIONS@", valueOptions)) {
        std::cerr << "make_completion: " << argv[1] << " lacks a placeholder\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "make_completion: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
