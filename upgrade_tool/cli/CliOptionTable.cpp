/*
 * Turns one option, with its text value, into a member of CliOptions. ApplyOption picks the case
 * by the option, checks the value with the helpers above it or with ParseHistoryDate or AddSlot,
 * then stores it or fills error. Numbers pass SmallNumber before std::stoi reads them, so that a
 * bad text becomes a message and not an exception. Several members give 0 or an empty text a
 * meaning of its own, and their options refuse that value.
 */
#include "CliOptionTable.h"

#include <algorithm>
#include <cctype>

#include "UpgradeHistory.h"

namespace {

// Each option has one entry, and each name one option: the parse and --help
// find an option by either.
constexpr bool EachOptionOnce() {
    // Entries are told apart by address, so that one does not clash with itself. With a doubled
    // name, FindOption would return the first entry and the second could not be found.
    for (const OptionEntry& entry : kCliOptions)
        for (const OptionEntry& other : kCliOptions)
            if (&entry != &other && (entry.option == other.option || entry.name == other.name)) return false;
    return true;
}
static_assert(EachOptionOnce());

// More at once than a hub's ports gain no speed: the bus is shared.
constexpr int kMostParallel = 32;

bool AllDigits(const std::string& text) {
    // std::all_of is true for an empty range, so empty text is refused first. The unsigned char
    // keeps bytes above 127 from reaching isdigit as negative numbers, which is undefined.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Whole seconds or a count: at most 6 digits, so that std::stoi holds them.
bool SmallNumber(const std::string& text, bool zeroAllowed) {
    // The order matters: std::stoi runs after the digits and the length are known to fit. The
    // length counts leading zeros, so "0000005" is refused though it is 5.
    return AllDigits(text) && text.size() <= 6 && (zeroAllowed || std::stoi(text) != 0);
}

}  // namespace

// error is written on a refusal alone, so read it after false. A repeated option replaces the
// earlier value, but --slots adds to a list.
bool ApplyOption(CliOption option, const std::string& value, CliOptions& options, std::string& error) {
    switch (option) {
        case CliOption::Json:
            options.json = true;
            return true;
        case CliOption::All:
            options.all = true;
            return true;
        case CliOption::NoVerify:
            // Shares its member with --verify-timeout: whichever is applied last holds.
            options.verifySeconds = 0;
            return true;
        case CliOption::Reinstall:
            options.reinstall = true;
            return true;
        case CliOption::AllowOlder:
            options.allowOlder = true;
            return true;
        case CliOption::Index:
            // The box takes digits only; its parse clamps a long number.
            if (!AllDigits(value)) {
                error = "--index takes a number of digits 0-9, not \"" + value + "\"";
                return false;
            }
            // Kept as text, so "007" stays "007" and the length has no limit here.
            options.index = value;
            return true;
        case CliOption::Wait:
            if (!SmallNumber(value, true)) {
                error = "--wait takes whole seconds (0 to 999999), not \"" + value + "\"";
                return false;
            }
            options.waitSeconds = std::stoi(value);
            return true;
        case CliOption::VerifyTimeout:
            // 0 is refused because a stored 0 means no waiting at all, which is --no-verify.
            if (!SmallNumber(value, false)) {
                error = "--verify-timeout takes whole seconds (1 to 999999), not \"" + value + "\"";
                return false;
            }
            options.verifySeconds = std::stoi(value);
            return true;
        case CliOption::Count:
            // A stored 0 means no end by count, so it cannot be asked for here.
            if (!SmallNumber(value, false)) {
                error = "--count takes a number of headsets (1 to 999999), not \"" + value + "\"";
                return false;
            }
            options.count = std::stoi(value);
            return true;
        case CliOption::Serial:
        case CliOption::Port: {
            const bool serial = option == CliOption::Serial;
            // An empty member stands for any headset, so an empty value would silently widen the
            // choice instead of narrowing it.
            if (value.empty()) {
                error = std::string(serial ? "--serial" : "--port") +
                        " needs a value (list shows each headset's serial and port)";
                return false;
            }
            (serial ? options.serial : options.port) = value;
            return true;
        }
        case CliOption::Since:
        case CliOption::Until:
        case CliOption::PruneBefore: {
            const bool until = option == CliOption::Until;
            // The flag is true for --until alone, whose bare date runs to the end of that day, as
            // --help says.
            const auto date = ParseHistoryDate(value, until);
            const char* name = until ? "--until" : option == CliOption::Since ? "--since" : "--prune-before";
            if (!date) {
                error = std::string(name) + " takes an ISO 8601 date, as 2026-12-16 or 2026-12-16T10:00:00Z, not \"" +
                        value + "\"";
                return false;
            }
            (until ? options.until : option == CliOption::Since ? options.since : options.pruneBefore) = date;
            return true;
        }
        case CliOption::Outcome:
        case CliOption::Lot:
            if (value.empty()) {
                error = option == CliOption::Lot ? "--lot needs a text (a lot or work order)"
                                                 : "--outcome needs a name, as successful or interrupted";
                return false;
            }
            (option == CliOption::Lot ? options.lot : options.outcome) = value;
            return true;
        case CliOption::Limit:
            // 0 would mean all records. Being 1 or more, the number also converts to std::size_t
            // unchanged.
            if (!SmallNumber(value, false)) {
                error = "--limit takes a number of records (1 to 999999), not \"" + value + "\"";
                return false;
            }
            options.limit = static_cast<std::size_t>(std::stoi(value));
            return true;
        case CliOption::Csv:
            options.csv = true;
            return true;
        case CliOption::Stats:
            options.stats = true;
            return true;
        case CliOption::Slot:
            return AddSlot(value, options.bench, error);
        case CliOption::Slots:
            if (value.empty()) {
                error = "--slots needs a file name";
                return false;
            }
            // Just the name is kept; the file is not opened here, so a wrong name passes this
            // check.
            options.slotFiles.push_back(value);
            return true;
        case CliOption::OnlySlots:
            options.bench.onlySlots = true;
            return true;
        case CliOption::Parallel:
            // SmallNumber goes first, so std::stoi sees at most 6 digits: "32" passes, "33" and
            // "0" do not.
            if (!SmallNumber(value, false) || std::stoi(value) > kMostParallel) {
                error = "--parallel takes a number of headsets (1 to " + std::to_string(kMostParallel) + "), not \"" +
                        value + "\"";
                return false;
            }
            options.parallel = std::stoi(value);
            return true;
        case CliOption::Console:
            if (value.empty()) {
                error = "--console needs a file name";
                return false;
            }
            options.consoleFile = value;
            return true;
    }
    return false;
}
