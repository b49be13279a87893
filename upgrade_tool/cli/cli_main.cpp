// qelvaro-cli: the upgrade tool for terminals, scripts and fleet tools.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <clocale>
#include <csignal>
#include <memory>

#include "CliCommands.h"
#include "CliStatus.h"
#include "ConsoleCapture.h"
#include "platform/win32_debug.h"
#include "res/version.h"

namespace {

// Descriptor 1, where the library prints its console text, goes through the
// capture to consoleFd (-1: nowhere). Without a pipe for the capture it
// goes to consoleFd or /dev/null directly, never to the command's output.
std::unique_ptr<ConsoleCapture> TakeLibraryConsole(int consoleFd) {
    std::unique_ptr<ConsoleCapture> capture = ConsoleCapture::Start(consoleFd);
    if (capture) return capture;
    const int target = consoleFd >= 0 ? consoleFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) {
        ::dup2(target, STDOUT_FILENO);
        ::close(target);
    }
    return nullptr;
}

// Qt's own warnings are not the command's output: they go to the debug
// output with the library's.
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

    // CP_ACP is the locale's code set, as in the window.
    std::setlocale(LC_ALL, "");
    qInstallMessageHandler(QtMessageToDebugOutput);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelvaro-cli"));

    // The command's own standard output, set aside before the library's
    // console text is taken from descriptor 1.
    CliOutput out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), options->json);
    if (options->command == CliOptions::Command::List) return RunListCommand(out);

    int consoleFd = -1;
    if (!options->consoleFile.empty()) {
        consoleFd = ::open(options->consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (consoleFd < 0) {
            out.Error(kStatusCannotRun, "cannot write the console file " + options->consoleFile +
                                            ": give a file in a folder you can write to");
            return kStatusCannotRun;
        }
    }
    const std::unique_ptr<ConsoleCapture> console = TakeLibraryConsole(consoleFd);
    return RunUpgradeCommand(*options, out, console.get());
}
