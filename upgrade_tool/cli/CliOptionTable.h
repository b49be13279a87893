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
    // Its one line in --help (the manual says more).
    std::string_view help;
    // Kept to the command itself (its station's workers): neither --help
    // nor the completion shows it.
    bool hidden = false;

    constexpr bool TakesValue() const { return !value.empty(); }
};

// In the order --help lists them.
inline constexpr OptionEntry kCliOptions[] = {
    {CliOption::Count, "--count", "N", "station: end after N headsets (up to date ones count)"},
    {CliOption::Serial, "--serial", "S", "the headset with serial S alone (list shows it)"},
    {CliOption::Port, "--port", "P", "the headset on USB port P alone (list shows it: 1-3)"},
    {CliOption::All, "--all", "", "every headset plugged in at the start, one after another"},
    {CliOption::Index, "--index", "N", "the \"Index:\" value of the upgrade request (default 0)"},
    {CliOption::Wait, "--wait", "SECONDS", "how long to wait for the headset to connect (default 10)"},
    {CliOption::VerifyTimeout, "--verify-timeout", "SECONDS", "wait for the restart after a success (default 30)"},
    {CliOption::NoVerify, "--no-verify", "", "end at the success, without waiting for the restart"},
    {CliOption::Reinstall, "--reinstall", "", "send a signed image to a headset that has its version"},
    {CliOption::AllowOlder, "--allow-older", "", "send a signed image older than the headset's firmware"},
    {CliOption::Since, "--since", "DATE", "history: records from DATE on (2026-12-16, ISO 8601)"},
    {CliOption::Until, "--until", "DATE", "history: records before DATE (a date alone: to its end)"},
    {CliOption::Outcome, "--outcome", "NAME", "history: records of one outcome, as history names it"},
    {CliOption::Lot, "--lot", "TEXT", "station: tag records with TEXT; history: that lot alone"},
    {CliOption::Limit, "--limit", "N", "history: only the newest N records"},
    {CliOption::Csv, "--csv", "", "history: CSV, a header line first, the columns of --json"},
    {CliOption::Stats, "--stats", "", "history: runs by outcome, the oldest, the database size"},
    {CliOption::PruneBefore, "--prune-before", "DATE", "history: remove the runs begun before DATE, say how many"},
    {CliOption::Slots, "--slots", "FILE", "station: the slots, one \"PORT LABEL\" a line (# comments)"},
    {CliOption::Slot, "--slot", "PORT=LABEL", "station: one slot, e.g. 1-3=A (may be given again)"},
    {CliOption::OnlySlots, "--only-slots", "", "station: leave headsets on ports that are no slot alone"},
    {CliOption::Parallel, "--parallel", "N", "upgrade up to N headsets at once (1 to 32; default 1)"},
    {CliOption::Json, "--json", "", "JSON Lines on standard output, one object per line"},
    {CliOption::Console, "--console", "FILE", "keep the library's console text in FILE (-: stdout)"},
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
