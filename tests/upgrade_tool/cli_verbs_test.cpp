// qelvaro-cli's verb table as the command line, --help and the man page
// read it: each verb parses to its own entry and takes only the options it
// accepts, and each verb and option is in the help and the man page.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliCommandLine.h"
#include "CliHelp.h"
#include "CliVerbs.h"

namespace {

std::string ManPage() {
    std::ifstream in(QELVARO_CLI_MAN_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// As roff writes a name: "\-\-no\-verify".
std::string Roff(std::string_view name) {
    std::string text;
    for (const char c : name) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

TEST(Verbs, EachIsInTheUsageTheHelpAndTheManPage) {
    const std::string usage = CliUsage();
    const std::string help = CliHelp();
    const std::string man = ManPage();
    ASSERT_FALSE(man.empty()) << QELVARO_CLI_MAN_PAGE;
    for (const Verb& verb : CliVerbs()) {
        const std::string name(verb.name);
        SCOPED_TRACE(name);
        if (verb.hidden) {
            // The command's own: shown nowhere a user looks.
            EXPECT_EQ(usage.find(" " + name + " "), std::string::npos) << usage;
            EXPECT_EQ(help.find("\n  " + name), std::string::npos) << help;
            EXPECT_EQ(man.find(Roff(name)), std::string::npos) << "in the man page";
            continue;
        }
        EXPECT_NE(usage.find("qelvaro-cli " + name + " [--"), std::string::npos) << usage;
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << help;
        EXPECT_NE(man.find("\n.B qelvaro-cli " + name + "\n"), std::string::npos) << "in the synopsis";
        EXPECT_NE(man.find("\n.TP\n.B " + name + "\n"), std::string::npos) << "among the commands";
    }
}

TEST(Verbs, EachOptionIsInTheHelpAndTheManPage) {
    const std::string help = CliHelp();
    const std::string man = ManPage();
    for (const OptionEntry& option : kCliOptions) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        const std::string value = option.TakesValue() ? " " + std::string(option.value) : "";
        if (option.hidden) {
            EXPECT_EQ(help.find(name), std::string::npos) << help;
            EXPECT_EQ(man.find(Roff(name)), std::string::npos) << "in the man page";
            continue;
        }
        EXPECT_NE(help.find("\n  " + name + value + " "), std::string::npos) << help;
        const std::string entry = option.TakesValue() ? "\n.TP\n.BI " + Roff(name) + " \"" + value + "\"\n"
                                                      : "\n.TP\n.B " + Roff(name) + "\n";
        EXPECT_NE(man.find(entry), std::string::npos) << "among the options: " << entry;
    }
}

// "qelvaro-cli VERB --help": that verb's usage, each option it accepts on
// one line of its own, no other, and its exit statuses.
TEST(Verbs, EachVerbsHelpIsItsOwn) {
    const std::string whole = CliUsage() + "\n" + CliHelp();
    for (const Verb& verb : CliVerbs()) {
        if (verb.hidden) continue;
        const std::string name(verb.name);
        SCOPED_TRACE(name);
        std::string error;
        const auto line = ParseCommandLine({name, "--json", "--help"}, error);
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(line->ask, CommandLine::Ask::Help);
        ASSERT_EQ(line->verb, &verb);
        const std::string help = CliVerbHelp(verb);
        EXPECT_EQ(help.rfind("usage: qelvaro-cli " + name + " ", 0), 0u) << help;
        EXPECT_NE(help, whole);
        for (const OptionEntry& option : kCliOptions) {
            const std::string value = option.TakesValue() ? " " + std::string(option.value) : "";
            const std::size_t at = help.find("\n  " + std::string(option.name) + value + " ");
            if (option.hidden || !verb.accepts.Has(option.option)) {
                EXPECT_EQ(at, std::string::npos) << option.name << " in\n" << help;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << option.name << " in\n" << help;
            const std::size_t end = help.find('\n', at + 1);
            EXPECT_LE(end - at - 1, 79u) << "one line: " << help.substr(at + 1, end - at - 1);
            EXPECT_NE(help.compare(end + 1, 3, "   "), 0) << "no second line for " << option.name;
        }
        const std::size_t statuses = help.find("\nExit status:\n  0    ");
        EXPECT_NE(statuses, std::string::npos) << help;
        EXPECT_NE(help.find("\n  64   usage error\n", statuses), std::string::npos) << help;
    }
}

// The man pages as man renders them: a sentence whose macro arguments run
// into each other (".IR history.db , oldest first" gave
// "history.db,oldestfirst") shows as a stop with no blank after it.
TEST(ManPages, RenderWithABlankAfterEachStop) {
    for (const char* page : {QELVARO_CLI_MAN_PAGE, QELVARO_MAN_PAGE}) {
        SCOPED_TRACE(page);
        // man and its filters are not this program: none of its preloads (a
        // sanitizer runtime) reaches them.
        const std::string command =
            std::string("unset LD_PRELOAD; MANWIDTH=2000 man -l '") + page + "' 2>/dev/null | col -b";
        FILE* rendered = ::popen(command.c_str(), "r");
        ASSERT_NE(rendered, nullptr);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, rendered)) > 0;) text.append(buffer, n);
        ASSERT_EQ(::pclose(rendered), 0);
        ASSERT_GT(text.size(), 1000u);
        // As read: one blank for each run of blanks and line ends.
        std::string read;
        for (const char c : text) {
            const bool blank = c == ' ' || c == '\n';
            if (!(blank && !read.empty() && read.back() == ' ')) read += blank ? ' ' : c;
        }
        if (std::string(page) == QELVARO_CLI_MAN_PAGE)
            EXPECT_NE(read.find("the SQLite database $XDG_STATE_HOME/qelvaro/history.db, oldest first, one line a run"),
                      std::string::npos);
        for (std::size_t at = 1; at + 1 < read.size(); ++at) {
            const char before = read[at - 1], stop = read[at], after = read[at + 1];
            if ((stop == ',' || stop == ';') && (std::isalpha(before) || before == ')') &&
                (std::isalpha(after) || after == '('))
                ADD_FAILURE() << "\"" << read.substr(at > 30 ? at - 30 : 0, 60) << "\"";
        }
    }
}

// A value each option takes (its own check is the command's tests').
std::string ValueFor(const OptionEntry& option) {
    if (!option.TakesValue()) return {};
    if (option.option == CliOption::Slot) return "1-3=A";
    const bool date = option.option == CliOption::Since || option.option == CliOption::Until ||
                      option.option == CliOption::PruneBefore;
    return date ? "2026-12-16" : "1";
}

TEST(CommandLine, EachVerbIsItsOwnEntryAndTakesOnlyTheOptionsItAccepts) {
    for (const Verb& verb : CliVerbs()) {
        const std::string name(verb.name);
        SCOPED_TRACE(name);
        std::string error;
        const auto alone = ParseCommandLine({name}, error);
        ASSERT_TRUE(alone) << error;
        EXPECT_EQ(alone->ask, CommandLine::Ask::Verb);
        EXPECT_EQ(alone->verb, &verb) << "dispatched to its own run";
        for (const OptionEntry& option : kCliOptions) {
            SCOPED_TRACE(std::string(option.name));
            std::vector<std::string> args{name, std::string(option.name)};
            if (option.TakesValue()) args.push_back(ValueFor(option));
            error.clear();
            const auto line = ParseCommandLine(args, error);
            if (verb.accepts.Has(option.option)) {
                EXPECT_TRUE(line) << error;
            } else {
                EXPECT_FALSE(line);
                EXPECT_EQ(error, "unknown option \"" + args[1] + "\" for " + name);
            }
        }
    }
}

TEST(CommandLine, AWordThatIsNoVerbIsAUsageError) {
    for (const std::string word : {"flash", "LIST", "", "--json"}) {
        std::string error;
        EXPECT_FALSE(ParseCommandLine({word}, error)) << word;
        EXPECT_EQ(error, "unknown command \"" + word + "\"");
    }
}

}  // namespace
