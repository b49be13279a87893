// qelvaro-cli: the upgrade tool for terminals, scripts and fleet tools.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CliCommands.h"
#include "CliStatus.h"
#include "platform/win32_debug.h"
#include "res/version.h"

namespace {

// Standard output becomes the command's own descriptor; descriptor 1, where
// the library prints its console texts, goes to the console file or nowhere.
// -1 when the console file cannot be opened.
int SetAsideStandardOutput(const std::string& consoleFile) {
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const char* target = consoleFile.empty() ? "/dev/null" : consoleFile.c_str();
    const int console = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (console < 0) return -1;
    ::dup2(console, STDOUT_FILENO);
    ::close(console);
    return out;
}

// Qt's own warnings (a missing runtime folder, fonts) are not the command's
// output: they go to the debug output with the library's.
void QtMessageToDebugOutput(QtMsgType, const QMessageLogContext&, const QString& message) {
    OutputDebugStringA(message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (| head -1) must not end an upgrade.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseCliOptions(args, error);
    if (!options) {
        WriteAll(STDERR_FILENO, "qelvaro-cli: " + error + "\n" + kCliUsage);
        return kStatusUsage;
    }
    switch (options->command) {
        case CliOptions::Command::Help:
            WriteAll(STDOUT_FILENO, std::string(kCliUsage) + "\n" + kCliHelp);
            return kStatusOk;
        case CliOptions::Command::Version:
            WriteAll(STDOUT_FILENO, "qelvaro-cli " QELVARO_VERSION_TEXT "\n");
            return kStatusOk;
        default:
            break;
    }

    const int outFd = SetAsideStandardOutput(options->consoleFile);
    if (outFd < 0 && !options->consoleFile.empty()) {
        CliOutput(STDOUT_FILENO, options->json)
            .Error(kStatusCannotRun, "cannot write the console file " + options->consoleFile +
                                         ": give a file in a folder you can write to");
        return kStatusCannotRun;
    }
    CliOutput out(outFd, options->json);

    // CP_ACP is the locale's code set, as in the window.
    std::setlocale(LC_ALL, "");
    // No display needed: the dialog runs offscreen unless told otherwise.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(QtMessageToDebugOutput);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qelvaro-cli"));

    return options->command == CliOptions::Command::List ? RunListCommand(out) : RunUpgradeCommand(*options, out);
}
