/*
 * Turns the window program's arguments into one WindowOptions and holds the two texts that go with
 * it. Arguments are read from left to right; help, version and the first error end the reading at
 * once, so what follows them is not looked at. Without arguments the default action, Run, stands.
 */
#include "WindowOptions.h"

const char* const kWindowUsage =
    "usage: qelvaro [--console FILE]\n"
    "       qelvaro --help | --version\n";

const char* const kWindowHelp =
    "Opens the QelvaroFW Upgrade Tool window, which upgrades the firmware of the Murtela\n"
    "headset (qelvaro-cli does the same without a window). It reads QelvaroConfig.ini,\n"
    "libMurtelaHID.so and the firmware image (\"<product string>.bin\") from its own folder.\n"
    "\n"
    "  --console FILE   the device library's console text goes to FILE (\"-\": standard\n"
    "                   output) instead of a new console-<time>.log in\n"
    "                   $XDG_STATE_HOME/qelvaro (~/.local/state/qelvaro), which keeps the\n"
    "                   last 10; the text is in UTF-8\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Exit status: 0 when the window was closed, 64 usage error, 73 the console file\n"
    "cannot be written.\n";

WindowOptions ParseWindowOptions(const std::vector<std::string>& args) {
    WindowOptions options;
    // Changes options by reference but returns a copy of it, so that each refusal is a single
    // return statement.
    auto refuse = [&options](std::string error) {
        options.action = WindowOptions::Action::UsageError;
        options.error = std::move(error);
        return options;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.action = WindowOptions::Action::Help;
            return options;
        }
        if (arg == "--version") {
            options.action = WindowOptions::Action::Version;
            return options;
        }
        if (arg == "--console" || arg.rfind("--console=", 0) == 0) {
            if (arg == "--console" && i + 1 >= args.size()) return refuse("--console needs a file name");
            // The 10 is the length of "--console=": "--console=a.log" gives "a.log". In the
            // two-word form ++i uses up the file name, whatever it looks like.
            options.consoleFile = arg == "--console" ? args[++i] : arg.substr(10);
            // An empty consoleFile stands for the console log folder, so an empty name must not
            // get through.
            if (options.consoleFile.empty()) return refuse("--console needs a file name");
            continue;
        }
        return refuse("unknown option \"" + arg + "\"");
    }
    return options;
}
