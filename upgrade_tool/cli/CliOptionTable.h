// The options of qelvaro-cli's verbs, in one table: each one's name, the
// value it takes and its lines in --help. Which verb accepts which is said
// by the verb table (CliVerbs.cpp).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "CliOptions.h"

enum class CliOption {
    Count,
    Serial,
    Port,
    All,
    Index,
    Wait,
    VerifyTimeout,
    NoVerify,
    Reinstall,
    AllowOlder,
    Since,
    Json,
    Console,
    Slots,
    Slot,
    OnlySlots,
    Parallel,
    ImageFd,
    Program,
    Until,
    Outcome,
    Lot,
    Limit,
    Csv,
    Stats,
    PruneBefore
};

// The options a verb accepts.
class OptionSet {
public:
    constexpr OptionSet() = default;
    constexpr OptionSet(std::initializer_list<CliOption> options) {
        for (const CliOption option : options) Add(option);
    }
    constexpr void Add(CliOption option) { bits_ |= Bit(option); }
    constexpr bool Has(CliOption option) const { return (bits_ & Bit(option)) != 0; }
    constexpr bool operator==(const OptionSet&) const = default;

private:
    static constexpr unsigned Bit(CliOption option) { return 1u << static_cast<unsigned>(option); }
    unsigned bits_ = 0;
};

struct OptionEntry {
    CliOption option;
    std::string_view name;
    // What --help calls its value ("SECONDS"); empty for a flag, which takes none.
    std::string_view value;
    // Its text in --help, '\n' between its lines.
    std::string_view help;
    // Kept to the command itself (its station's workers): neither --help
    // nor the completion shows it.
    bool hidden = false;

    constexpr bool TakesValue() const { return !value.empty(); }
};

// In the order --help lists them.
inline constexpr OptionEntry kCliOptions[] = {
    {CliOption::Count, "--count", "N", "station: end after N headsets (up to date ones count)"},
    {CliOption::Serial, "--serial", "S",
     "upgrade the headset with serial S (list shows it); nothing is\n"
     "written to any other; check: tell of it alone"},
    {CliOption::Port, "--port", "P", "upgrade the headset on USB port P (list shows it, e.g. 1-3)"},
    {CliOption::All, "--all", "",
     "upgrade every headset plugged in when the command starts, one\n"
     "after another, with one result line each (\"A1 on 1-2: Successful\")"},
    {CliOption::Index, "--index", "N", "the \"Index:\" value sent with the upgrade request (default 0)"},
    {CliOption::Wait, "--wait", "SECONDS", "how long to wait for the headset to connect (default 10)"},
    {CliOption::VerifyTimeout, "--verify-timeout", "SECONDS",
     "after a success, how long to wait for the headset to\n"
     "restart and come back with its new version (default 30)"},
    {CliOption::NoVerify, "--no-verify", "", "end at the headset's success, without waiting for its restart"},
    {CliOption::Reinstall, "--reinstall", "", "send a signed image even to a headset that already has its version"},
    {CliOption::AllowOlder, "--allow-older", "",
     "send a signed image that announces an older version than the\n"
     "headset's"},
    {CliOption::Since, "--since", "DATE",
     "history: the records of DATE or later: 2026-12-16 (local midnight),\n"
     "2026-12-16T10:00:00Z, 2026-12-16T11:00:00+01:00"},
    {CliOption::Until, "--until", "DATE", "history: the records before DATE (a date alone: to its end)"},
    {CliOption::Outcome, "--outcome", "NAME",
     "history: the records of one outcome: successful, refused,\n"
     "interrupted, under-way, ... (as history shows them)"},
    {CliOption::Lot, "--lot", "TEXT",
     "station: tag each of its records with a lot or work order TEXT;\n"
     "history: the records of that lot alone"},
    {CliOption::Limit, "--limit", "N", "history: only the newest N records"},
    {CliOption::Csv, "--csv", "", "history: CSV on standard output, a header line first, the columns\nof --json"},
    {CliOption::Stats, "--stats", "",
     "history: rows, runs by outcome, the oldest record, and the size\nof the database"},
    {CliOption::PruneBefore, "--prune-before", "DATE",
     "history: remove the records of runs begun before DATE, and say\nhow many"},
    {CliOption::Slots, "--slots", "FILE",
     "station: the bench's slots, one \"PORT LABEL\" a line (# comments);\n"
     "headsets are then told apart by port and named by slot"},
    {CliOption::Slot, "--slot", "PORT=LABEL", "station: one slot, e.g. 1-3=A (may be given again)"},
    {CliOption::OnlySlots, "--only-slots", "", "station: leave headsets on ports that are no slot alone"},
    {CliOption::Parallel, "--parallel", "N",
     "station, upgrade --all: upgrade up to N headsets at once, each in a\n"
     "process of its own (1 to 32; default 1: one after another)"},
    {CliOption::ImageFd, "--image-fd", "N", "the sealed image's descriptor", true},
    {CliOption::Program, "--program", "NAME", "who keeps the history records: station or command", true},
    {CliOption::Json, "--json", "", "JSON Lines on standard output, one object per line"},
    {CliOption::Console, "--console", "FILE",
     "keep the library's console texts in FILE (dropped otherwise);\n"
     "- writes them to standard output (not with --json)"},
};

// Nullptr for a name that is no option's.
constexpr const OptionEntry* FindOption(std::string_view name) {
    for (const OptionEntry& entry : kCliOptions)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Sets in options what the option says, from its value (empty for a flag);
// false, with error set, for a value it does not take.
bool ApplyOption(CliOption option, const std::string& value, CliOptions& options, std::string& error);
