// qelvaro-cli's bash completion as bash runs it: bash-completion loads it by
// its installed name, it offers the verbs and options of the verb table, and
// for --serial and --port the headsets that `qelvaro-cli list --json` shows
// beside the simulated headsets, whatever their strings hold, quoted so that
// the shell reads each back as it was, and never run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CliHelp.h"
#include "CliVerbs.h"
#include "cli_process.h"
#include "headset_sim/headset.h"

namespace {

using headset_sim::Config;
using headset_sim::Headset;
using headset_sim::TestBed;
using namespace qelvaro_test;
namespace fs = std::filesystem;

using Words = std::set<std::string>;

// In a fresh bash without start-up files, from the folder $1: bash-completion
// loads qelvaro-cli's completion as on a first Tab (from
// BASH_COMPLETION_USER_DIR, first of its folders), which must register
// itself for qelvaro-cli; then its function runs with COMP_WORDS set to the
// other arguments, split as readline splits them ("--serial=A" is "--serial"
// "=" "A"), the last one the word being completed. For each word offered it
// writes, each field ending in a NUL: the word as it would be inserted, how
// many words the shell reads from it, and the first of them.
constexpr const char* kCompleteScript = R"(
cd "$1" || exit 90
shift
source /usr/share/bash-completion/bash_completion || exit 91
_completion_loader qelvaro-cli
spec=$(complete -p qelvaro-cli) || exit 92
[[ $spec == 'complete -F '*' qelvaro-cli' ]] || { echo "registered as: $spec" >&2; exit 93; }
function=${spec#complete -F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=''
for word in "${COMP_WORDS[@]}"; do
  if [[ -z $COMP_LINE || $word == = || $COMP_LINE == *= ]]; then COMP_LINE+=$word; else COMP_LINE+=" $word"; fi
done
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" qelvaro-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
for offered in "${COMPREPLY[@]}"; do
  printf '%s\0' "$offered"
  bash --norc --noprofile -c "set -- $offered"'; printf "%s\0%s\0" "$#" "$1"'
done
)";

struct Offer {
    std::string inserted;  // as the completion would insert it
    int words = 0;         // how many words the shell reads from it
    std::string read;      // the first of them
};

class Completion : public ::testing::Test {
protected:
    CliProgramFolder folder;

    // What the completion offers for the words after the command.
    std::vector<Offer> Complete(const std::vector<std::string>& words) const {
        std::vector<std::string> args{
            "--norc", "--noprofile", "-c", kCompleteScript, "bash", folder.path().string(), folder.cli().string()};
        args.insert(args.end(), words.begin(), words.end());
        CliStart start;
        start.environment = {"BASH_COMPLETION_USER_DIR=" QELVARO_CLI_COMPLETION_DIR, "HOME=" + folder.path().string()};
        CliProcess bash("/bin/bash", args, start);
        EXPECT_EQ(bash.Wait(), 0) << bash.err();
        std::vector<std::string> fields;
        const std::string& out = bash.out();
        for (std::size_t start_at = 0, end; (end = out.find('\0', start_at)) != std::string::npos; start_at = end + 1)
            fields.push_back(out.substr(start_at, end - start_at));
        EXPECT_EQ(fields.size() % 3, 0u) << out;
        std::vector<Offer> offers;
        for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
            offers.push_back({fields[i], std::stoi(fields[i + 1]), fields[i + 2]});
        return offers;
    }

    // The words offered, as inserted.
    Words Inserted(const std::vector<std::string>& words) const {
        Words inserted;
        for (const Offer& offer : Complete(words)) inserted.insert(offer.inserted);
        return inserted;
    }
};

// The verbs as the usage lists them: "usage: qelvaro-cli list ...", then
// "       qelvaro-cli upgrade ...".
Words VerbsOfTheUsage() {
    Words verbs;
    const std::string usage = CliUsage();
    const std::string program = "qelvaro-cli ";
    for (std::size_t at = usage.find(program); at != std::string::npos; at = usage.find(program, at)) {
        at += program.size();
        const std::string name = usage.substr(at, usage.find(' ', at) - at);
        if (name.rfind("--", 0) != 0) verbs.insert(name);
    }
    return verbs;
}

TEST_F(Completion, OffersTheVerbsTheUsageListsAndNoOther) {
    const Words usage = VerbsOfTheUsage();
    ASSERT_FALSE(usage.empty()) << CliUsage();
    for (const std::string& name : usage) EXPECT_NE(FindVerb(name), nullptr) << name << " is a verb of the table";
    EXPECT_EQ(Inserted({""}), usage);
}

TEST_F(Completion, OffersEachVerbsOwnOptions) {
    for (const std::string& name : VerbsOfTheUsage()) {
        SCOPED_TRACE(name);
        const Verb* verb = FindVerb(name);
        ASSERT_NE(verb, nullptr);
        Words options{"--help"};
        for (const OptionEntry& option : kCliOptions)
            if (verb->accepts.Has(option.option)) options.insert(std::string(option.name));
        EXPECT_EQ(Inserted({name, ""}), options);
    }
}

TEST_F(Completion, OffersNoOptionTwice) {
    const Words offered = Inserted({"upgrade", "--json", "--wait", "5", "--"});
    EXPECT_EQ(offered.count("--json"), 0u);
    EXPECT_EQ(offered.count("--wait"), 0u);
    EXPECT_EQ(offered.count("--serial"), 1u);
    EXPECT_EQ(offered.count("--console"), 1u);
}

struct WordsCase {
    const char* name;
    std::vector<std::string> words;  // after the command, the last one being completed
    Words offered;
};

class CompletionWords : public Completion, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(CompletionWords, OffersWhatTheCommandTakesThere) { EXPECT_EQ(Inserted(GetParam().words), GetParam().offered); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionWords,
    ::testing::Values(WordsCase{"VerbByItsStart", {"up"}, {"upgrade"}},
                      WordsCase{"CommandsOwnOptions", {"-"}, {"--help", "--version"}},
                      WordsCase{"OptionByItsStart", {"upgrade", "--ver"}, {"--verify-timeout"}},
                      WordsCase{"NothingForANumber", {"upgrade", "--wait", ""}, {}},
                      // The program folder's own files, where the completion runs.
                      WordsCase{"FilesForSlots", {"station", "--slots", "Qelv"}, {"QelvaroConfig.ini"}},
                      WordsCase{"FilesForSlotsAfterEquals", {"station", "--slots", "=", "Qelv"}, {"QelvaroConfig.ini"}},
                      WordsCase{"FilesForTheConsole", {"upgrade", "--console", "Qelv"}, {"QelvaroConfig.ini"}},
                      WordsCase{"NothingForADate", {"history", "--since", ""}, {}},
                      WordsCase{"NothingAfterAWordThatIsNoVerb", {"flash", ""}, {}},
                      WordsCase{"NothingAfterVersion", {"--version", ""}, {}}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

// Serials as a hostile headset may give them, and whether the completion
// offers them: bytes that are not UTF-8 reach the listing's JSON as U+FFFD,
// which would choose no headset.
struct HostileSerial {
    std::string serial;
    bool offered;
};
const std::vector<HostileSerial> kSerials = {
    {"A1", true},
    {"a b", true},
    {"$(touch ran)", true},
    {"`touch ticked`", true},
    {"x\ty", true},
    {"it's \"q\"", true},
    {"back\\slash", true},
    {"*", true},
    {"semi;colon&", true},
    {"\xff"
     "Z",
     false},
};

struct HeadsetCase {
    const char* name;
    std::vector<std::string> words;
    Words read;  // the words offered, as the shell reads them back
};

class CompletionHeadsets : public Completion, public ::testing::WithParamInterface<HeadsetCase> {
protected:
    TestBed bed;
    std::vector<std::unique_ptr<Headset>> headsets;

    void SetUp() override {
        for (const HostileSerial& serial : kSerials) {
            Config config;
            config.identity.serial = serial.serial;
            headsets.push_back(std::make_unique<Headset>(bed, config));
        }
    }
};

Words OfferedSerials() {
    Words serials;
    for (const HostileSerial& serial : kSerials)
        if (serial.offered) serials.insert(serial.serial);
    return serials;
}

TEST_P(CompletionHeadsets, OffersEachQuotedAndRunsNone) {
    Words read;
    for (const Offer& offer : Complete(GetParam().words)) {
        EXPECT_EQ(offer.words, 1) << offer.inserted << " is one word on the command line";
        read.insert(offer.read);
    }
    EXPECT_EQ(read, GetParam().read);
    for (const char* trace : {"ran", "ticked"})
        EXPECT_FALSE(fs::exists(folder.path() / trace)) << "a serial was run as a command";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionHeadsets,
    ::testing::Values(HeadsetCase{"EverySerial", {"upgrade", "--serial", ""}, OfferedSerials()},
                      HeadsetCase{"SerialAfterEquals", {"upgrade", "--serial", "=", ""}, OfferedSerials()},
                      HeadsetCase{"SerialForHistory", {"history", "--serial", ""}, OfferedSerials()},
                      HeadsetCase{"SerialByItsEscapedStart", {"upgrade", "--serial", "a\\ "}, {"a b"}},
                      HeadsetCase{"SerialByItsQuotedStart", {"upgrade", "--serial", "\"$(t"}, {"$(touch ran)"}},
                      HeadsetCase{"EveryPort",
                                  {"upgrade", "--port", ""},
                                  {"1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8", "1-9", "1-10"}}),
    [](const ::testing::TestParamInfo<HeadsetCase>& info) { return std::string(info.param.name); });

}  // namespace
