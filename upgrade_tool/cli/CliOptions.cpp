/*
 * Turns the arguments of qelvaro-cli into a CliOptions, or into an error text and no options. The
 * first argument settles the command; the loop then takes the options, and which ones it accepts
 * depends on that command. Each value is checked where it is read, while conflicts between options
 * wait until the loop is over, because options may come in any order. Nothing here opens a file or
 * a device.
 */
#include "CliOptions.h"

#include <algorithm>
#include <cctype>

#include "UpgradeHistory.h"

// CliOptions.h declares both texts extern, which gives these constants external linkage; without
// that declaration in view a const at namespace scope stays local to its file. The parser doesn't
// read them, so a new option has to be added here by hand too.
const char* const kCliUsage =
    "usage: qelvaro-cli list [--json]\n"
    "       qelvaro-cli upgrade [--serial S | --port P | --all] [--index N] [--wait SECONDS]\n"
    "                           [--no-verify | --verify-timeout SECONDS] [--reinstall] [--allow-older]\n"
    "                           [--json] [--console FILE]\n"
    "       qelvaro-cli history [--json] [--serial S] [--since DATE]\n"
    "       qelvaro-cli station [--count N] [--verify-timeout SECONDS] [--reinstall] [--allow-older]\n"
    "                           [--json]\n"
    "       qelvaro-cli --help | --version\n";

// The defaults named here (index 0, wait 10, verify timeout 30) repeat the initial values in
// CliOptions, and the exit statuses repeat CliStatus. Nothing ties them together at build time, so
// change them together.
const char* const kCliHelp =
    "Upgrades the firmware of the Murtela headset from a terminal, a script or a fleet tool,\n"
    "with the upgrade tool's own upgrade session, without a window. It reads QelvaroConfig.ini,\n"
    "libMurtelaHID.so and the firmware image (\"<product string>.bin\") from its own folder.\n"
    "\n"
    "  list                 the headsets present: product, version, vid:pid, device nodes,\n"
    "                       access, serial, port (tab-separated); nothing is sent to any device\n"
    "  upgrade              wait for the headset, upgrade it, print progress and the result\n"
    "  history              the upgrades recorded for this user, oldest first (tab-separated):\n"
    "                       time, product, serial, port, versions before -> after, outcome,\n"
    "                       image; --serial S: that headset's alone\n"
    "  station              a bench or production line: upgrade each headset plugged in, one\n"
    "                       at a time, until stopped; tells for each \"unplug A1 (done, V_101)\"\n"
    "                       or \"unplug A1 (FAILED: <cause>) and put it aside\", takes it again\n"
    "                       only once it was unplugged and plugged in again, and keeps a tally\n"
    "                       (Ctrl-C ends it; during a download, once that headset is done)\n"
    "  --count N            station: end after N headsets (up to date ones count)\n"
    "  --serial S           upgrade the headset with serial S (list shows it); nothing is\n"
    "                       written to any other\n"
    "  --port P             upgrade the headset on USB port P (list shows it, e.g. 1-3)\n"
    "  --all                upgrade every headset plugged in when the command starts, one\n"
    "                       after another, with one result line each (\"A1 on 1-2: Successful\")\n"
    "  --index N            the \"Index:\" value sent with the upgrade request (default 0)\n"
    "  --wait SECONDS       how long to wait for the headset to connect (default 10)\n"
    "  --verify-timeout SECONDS  after a success, how long to wait for the headset to\n"
    "                       restart and come back with its new version (default 30)\n"
    "  --no-verify          end at the headset's success, without waiting for its restart\n"
    "  --reinstall          send a signed image even to a headset that already has its version\n"
    "  --allow-older        send a signed image that announces an older version than the\n"
    "                       headset's\n"
    "  --since DATE         history: the records of DATE or later: 2026-12-16 (local midnight),\n"
    "                       2026-12-16T10:00:00Z, 2026-12-16T11:00:00+01:00\n"
    "  --json               JSON Lines on standard output, one object per line\n"
    "  --console FILE       keep the library's console texts in FILE (dropped otherwise);\n"
    "                       - writes them to standard output (not with --json)\n"
    "\n"
    "Exit status:\n"
    "  0    upgrade: \"Successful\" and the headset restarted and came back (with\n"
    "       --no-verify: \"Successful\" alone; --all: every headset), or \"Up to date\":\n"
    "       the signed image's version is the headset's already; list: a headset is\n"
    "       present and can be opened\n"
    "  1    upgrade: \"Failed\" (--all: any headset); the error line says why and what to do;\n"
    "       station: a headset failed (0: none did)\n"
    "  2    no headset (or none with the chosen serial or port) connected within --wait;\n"
    "       list: none present; --all: none present, or one gone before its turn\n"
    "  3    no usable firmware file for the headset's product (\"No upgrade files found !\"):\n"
    "       none, or one that is empty, unreadable, not a regular file or too large; or,\n"
    "       with a trusted key installed, an image not signed by it for this headset, or\n"
    "       one older than the headset's firmware (without --allow-older); nothing is sent\n"
    "  4    cannot run: configuration missing or its ids not four lower-case hexadecimal\n"
    "       digits, library missing, no access to the headset, another upgrade running on\n"
    "       this machine, more than one headset plugged in and none chosen\n"
    "  5    upgrade: \"Successful\", but the headset did not restart, or did not come back,\n"
    "       within --verify-timeout\n"
    "  6    upgrade: \"Successful\", but the headset came back with another version than\n"
    "       the image announced\n"
    "  64   usage error\n"
    "  74   list, history, --help, --version: standard output could not be written (an\n"
    "       upgrade keeps its result's status and says so on standard error)\n"
    "  128+N  stopped by signal N while waiting (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP);\n"
    "         once the upgrade request is sent, signals are refused until the result\n"
    "         (--all then upgrades no further headset)\n"
    "\n"
    "Example:\n"
    "  qelvaro-cli upgrade --wait 30 && echo upgraded\n"
    "  qelvaro-cli upgrade --serial A1\n"
    "  qelvaro-cli upgrade --all\n"
    "  qelvaro-cli station --count 20\n";

namespace {

// True for one or more digits and nothing else, so "-5", "+5", "1.5" and " 5" fail. The empty text
// needs its own test, since all_of is true for an empty range. The lambda takes unsigned char
// because isdigit is undefined for negative values, which a plain char above 127 can have.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error) {
    CliOptions options;
    // Must come before args[0] is read. The caller's error text is written only on the paths that
    // return nullopt.
    if (args.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string& command = args[0];
    // Help wins over whatever follows it; the remaining arguments are not checked.
    if (command == "--help" || command == "-h" || command == "help") {
        options.command = CliOptions::Command::Help;
        return options;
    }
    if (command == "--version") {
        if (args.size() > 1) {
            error = "--version takes nothing after it, not \"" + args[1] + "\"";
            return std::nullopt;
        }
        options.command = CliOptions::Command::Version;
        return options;
    }
    if (command == "list")
        options.command = CliOptions::Command::List;
    else if (command == "upgrade")
        options.command = CliOptions::Command::Upgrade;
    else if (command == "history")
        options.command = CliOptions::Command::History;
    else if (command == "station")
        options.command = CliOptions::Command::Station;
    else {
        error = "unknown command \"" + command + "\"";
        return std::nullopt;
    }

    // At most one of the three is true. For list none is, so the loop below accepts only --json
    // and the help options there.
    const bool upgrade = options.command == CliOptions::Command::Upgrade;
    const bool history = options.command == CliOptions::Command::History;
    const bool station = options.command == CliOptions::Command::Station;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits "--wait=30" into the name "--wait" and the value "30". Only the first '=' counts,
        // so "--serial=A=1" keeps "A=1" as its value. The value is copied out before resize cuts
        // the name. An argument that doesn't begin with "--" is left whole.
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Help after a command replaces that command, but only when the loop gets this far: an
        // earlier bad option is reported first, and a "--help" used up as another option's value
        // is not seen here.
        if (name == "--help" || name == "-h") {
            options.command = CliOptions::Command::Help;
            return options;
        }
        // A switch takes no value. "--json=1" doesn't match here, falls through to the takesValue
        // test and is refused as an unknown option; the switches below work the same way.
        if (name == "--json" && !value) {
            options.json = true;
            continue;
        }
        if (upgrade && name == "--all" && !value) {
            options.all = true;
            continue;
        }
        if (upgrade && name == "--no-verify" && !value) {
            // Zero means no wait for the restart. --verify-timeout refuses 0, so this is the only
            // place that sets it.
            options.verifySeconds = 0;
            continue;
        }
        // The conditional expression below names the member itself, not a copy, so the assignment
        // sets exactly one of the two flags.
        if ((upgrade || station) && (name == "--reinstall" || name == "--allow-older") && !value) {
            (name == "--reinstall" ? options.reinstall : options.allowOlder) = true;
            continue;
        }
        // The same name can belong to several commands: --serial picks the headset for upgrade and
        // filters the records for history. An option of another command, such as --count with
        // upgrade, is refused here. The chain of names further down relies on this test having let
        // through only names it knows.
        const bool takesValue = (upgrade && (name == "--index" || name == "--wait" || name == "--console" ||
                                             name == "--serial" || name == "--port" || name == "--verify-timeout")) ||
                                (history && (name == "--serial" || name == "--since")) ||
                                (station && (name == "--count" || name == "--verify-timeout"));
        if (!takesValue) {
            error = "unknown option \"" + args[i] + "\" for " + command;
            // The message quotes args[i], not name, so that the user sees the option as typed,
            // with any "=value" part.
            return std::nullopt;
        }
        // Without '=' the next argument is the value, even one that begins with a dash, which is
        // what lets "--console -" work. ++i keeps the loop from reading it again as an option.
        // "--wait=" does have a value, an empty one, which the checks below refuse.
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == "--index") {
            // The box takes digits only; its parse clamps a long number.
            if (!AllDigits(*value)) {
                error = "--index takes a number of digits 0-9, not \"" + *value + "\"";
                return std::nullopt;
            }
            // Kept as text, with leading zeros as typed; no number is made of it here.
            options.index = *value;
        } else if (name == "--wait") {
            // The order matters: stoi throws on text without digits and on numbers too large for
            // int. After AllDigits and the limit of six characters the largest number is 999999,
            // which fits. The limit counts characters, so "000010" is 10 but "0000010" is refused.
            // Zero is allowed here.
            if (!AllDigits(*value) || value->size() > 6) {
                error = "--wait takes whole seconds (0 to 999999), not \"" + *value + "\"";
                return std::nullopt;
            }
            options.waitSeconds = std::stoi(*value);
        } else if (name == "--verify-timeout") {
            // stoi runs only when the two tests before it have passed. Comparing the number, not
            // the text, refuses "000" as well as "0".
            if (!AllDigits(*value) || value->size() > 6 || std::stoi(*value) == 0) {
                error = "--verify-timeout takes whole seconds (1 to 999999), not \"" + *value + "\"";
                return std::nullopt;
            }
            options.verifySeconds = std::stoi(*value);
        } else if (name == "--count") {
            // Zero is refused because a count of 0 in CliOptions means that the station runs until
            // it is stopped.
            if (!AllDigits(*value) || value->size() > 6 || std::stoi(*value) == 0) {
                error = "--count takes a number of headsets (1 to 999999), not \"" + *value + "\"";
                return std::nullopt;
            }
            options.count = std::stoi(*value);
        } else if (name == "--serial" || name == "--port") {
            // An empty serial or port in CliOptions means that none was chosen. Were "--serial="
            // accepted, a script with an unset variable would silently lose its choice of headset.
            if (value->empty()) {
                error = name + " needs a value (list shows each headset's serial and port)";
                return std::nullopt;
            }
            (name == "--serial" ? options.serial : options.port) = *value;
        } else if (name == "--since") {
            // The parsed moment goes straight into options; an empty optional after the call means
            // the text was not a date.
            options.since = ParseHistoryDate(*value);
            if (!options.since) {
                error = "--since takes an ISO 8601 date, as 2026-12-16 or 2026-12-16T10:00:00Z, not \"" + *value + "\"";
                return std::nullopt;
            }
        } else {
            // Only --console is left at this point. A new option with a value needs its own branch
            // above, or its value would end up as the console file.
            if (value->empty()) {
                error = "--console needs a file name";
                return std::nullopt;
            }
            options.consoleFile = *value;
        }
    }
    // Tested after the loop, so that "--all --serial A1" and "--serial A1 --all" are refused
    // alike. history's --serial passes, since only upgrade can set all.
    if (options.all && !(options.serial.empty() && options.port.empty())) {
        error = "--all upgrades every headset: it cannot go with --serial or --port";
        return std::nullopt;
    }
    if (options.json && options.consoleFile == "-") {
        error = "--console - (standard output) cannot go with --json: the library's texts would break the JSON Lines";
        return std::nullopt;
    }
    return options;
}
