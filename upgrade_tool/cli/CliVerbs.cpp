/*
 * Keeps the command's verbs in one constant table and gives it out whole, as a span, or one row at
 * a time, by name. The rows are built at compile time by Verb's consteval constructor, and a
 * static_assert then checks the names across the rows, so a faulty row stops the build instead of
 * a run. CliVerbs and FindVerb hand out views of that same array, which stay valid as long as the
 * program runs.
 */
#include "CliVerbs.h"

#include <algorithm>

#include "CliCommands.h"

namespace {

// A new verb is a new row, and its usage has to name exactly the options in its set. The check
// looks for "--" and reads on over lower-case letters and dashes, so "[--slot PORT=LABEL]..."
// yields --slot, and --json named twice in history's usage counts once. The run's parameters
// choose its kind: RunListCommand takes two and becomes a ReportRun, RunStationCommand takes three
// and becomes an UpgradeRun. The statuses may be empty in bench-worker's row because that row is
// hidden.
constexpr Verb kVerbs[] = {
    {"list",
     {CliOption::Json},
     "[--json]",
     "the headsets present: product, version, vid:pid, device nodes,\n"
     "access, serial, port (tab-separated); nothing is sent to any device",
     "  0    a headset is present and can be opened\n"
     "  2    none is present\n"
     "  4    cannot run: configuration or library missing, no access to the headsets\n"
     "  64   usage error\n"
     "  74   standard output could not be written\n",
     RunListCommand},
    {"check",
     {CliOption::Serial, CliOption::Port, CliOption::Reinstall, CliOption::AllowOlder, CliOption::Json},
     "[--serial S | --port P] [--reinstall] [--allow-older] [--json]",
     "what upgrade would do to each headset present (or the one chosen):\n"
     "the image it would send (file, size, SHA-256, signer, announced\n"
     "version) and the decision: due (\"due: would upgrade V_100 -> V_101\"),\n"
     "up to date, or refused and why; nothing is sent to any device",
     "  0    every headset is up to date or due (an upgrade would send it an image that\n"
     "       passes its checks)\n"
     "  2    none present, or none with the chosen serial or port\n"
     "  3    an upgrade would refuse the image of a headset: none, unusable, unsigned\n"
     "       with a trusted key installed, for another model, older\n"
     "  4    cannot run: configuration or library missing, no access to the headset\n"
     "  64   usage error\n"
     "  74   standard output could not be written\n",
     RunCheckCommand},
    {"upgrade",
     {CliOption::Serial, CliOption::Port, CliOption::All, CliOption::Parallel, CliOption::Index, CliOption::Wait,
      CliOption::NoVerify, CliOption::VerifyTimeout, CliOption::Reinstall, CliOption::AllowOlder, CliOption::Json,
      CliOption::Console},
     "[--serial S | --port P | --all [--parallel N]] [--index N] [--wait SECONDS]\n"
     "[--no-verify | --verify-timeout SECONDS] [--reinstall] [--allow-older]\n"
     "[--json] [--console FILE]",
     "wait for the headset, upgrade it, print progress and the result",
     "  0    \"Successful\" and the headset restarted and came back (--no-verify: the\n"
     "       success alone; --all: every headset), or up to date\n"
     "  1    \"Failed\" (--all: any headset); the error line says why and what to do\n"
     "  2    no headset (or none with the chosen serial or port) within --wait\n"
     "  3    no usable firmware image, or one refused (unsigned with a trusted key\n"
     "       installed, for another model, older without --allow-older): nothing sent\n"
     "  4    cannot run: configuration or library missing, no access to the headset,\n"
     "       another upgrade running, several headsets plugged in and none chosen\n"
     "  5    \"Successful\", but the headset did not restart or come back in time\n"
     "  6    \"Successful\", but it came back with another version than announced\n"
     "  64   usage error\n"
     "  128+N  stopped by signal N while waiting (130 Ctrl-C, 143 SIGTERM)\n",
     RunUpgradeCommand},
    {"history",
     {CliOption::Json, CliOption::Csv, CliOption::Serial, CliOption::Since, CliOption::Until, CliOption::Outcome,
      CliOption::Lot, CliOption::Limit, CliOption::Stats, CliOption::PruneBefore},
     "[--json | --csv] [--serial S] [--since DATE] [--until DATE] [--outcome NAME]\n"
     "[--lot TEXT] [--limit N] | --stats [--json] | --prune-before DATE",
     "the upgrades recorded for this user, oldest first (tab-separated):\n"
     "time, product, serial, port, versions before -> after, outcome,\n"
     "image; --serial S: that headset's alone",
     "  0    the records were written (also when there are none)\n"
     "  4    the history cannot be read (or pruned)\n"
     "  64   usage error\n"
     "  74   standard output could not be written\n",
     RunHistoryCommand},
    {"station",
     {CliOption::Count, CliOption::VerifyTimeout, CliOption::Reinstall, CliOption::AllowOlder, CliOption::Json,
      CliOption::Slots, CliOption::Slot, CliOption::OnlySlots, CliOption::Parallel, CliOption::Lot},
     "[--count N] [--parallel N] [--verify-timeout SECONDS] [--reinstall]\n"
     "[--allow-older] [--slots FILE] [--slot PORT=LABEL]... [--only-slots]\n"
     "[--lot TEXT] [--json]",
     "a bench or production line: upgrade each headset plugged in, one\n"
     "at a time, until stopped; tells for each \"unplug A1 (done, V_101)\"\n"
     "or \"unplug A1 (FAILED: <cause>) and put it aside\", takes it again\n"
     "only once it was unplugged and plugged in again, and keeps a tally\n"
     "(Ctrl-C ends it; during a download, once that headset is done);\n"
     "with slots each line names the slot: \"slot A: unplug A1 (done, V_101)\"",
     "  0    no headset failed\n"
     "  1    a headset failed\n"
     "  4    cannot run, or no headset failed but one could not be opened for lack\n"
     "       of rights\n"
     "  64   usage error\n",
     RunStationCommand},
    {"bench-worker",
     {CliOption::Port},
     "--port P",
     "one headset's upgrade for the station, which gives its settings and reads its lines",
     "",
     RunBenchWorkerCommand,
     true},
};

// A name finds one verb; and none is taken for the command's own --help,
// -h, help and --version, which the parse reads first.
constexpr bool NamesAreDistinct() {
    for (const Verb& verb : kVerbs) {
        if (verb.name.starts_with('-') || verb.name == "help") return false;
        // Comparing addresses keeps a row from counting as its own duplicate. Two different rows
        // meet twice, once in each order, which costs nothing at run time.
        for (const Verb& other : kVerbs)
            if (&verb != &other && verb.name == other.name) return false;
    }
    return true;
}
// Without this a second row of the same name would compile, and FindVerb would stop at the first,
// leaving the second out of reach by name.
static_assert(NamesAreDistinct());

}  // namespace

// The hidden bench-worker row is in the span too, so a caller that lists verbs for the user has to
// test hidden itself.
std::span<const Verb> CliVerbs() { return kVerbs; }

// The whole name has to match, case included: "upgrade" finds its row, "Upgrade" and "upgr" give
// nullptr. Hidden rows are found like the others, so "bench-worker" resolves here.
const Verb* FindVerb(std::string_view name) {
    const auto verb = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const Verb& v) { return v.name == name; });
    // On an array std::find_if returns a plain pointer, so a hit can be returned as it is. A miss
    // is the address one past the last row, which must not be read, and so becomes nullptr.
    return verb == std::end(kVerbs) ? nullptr : verb;
}
