// qelvaro-cli: the upgrade tool for terminals, scripts and fleet tools.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <clocale>
#include <csignal>
#include <memory>

#include "CliCommandLine.h"
#include "CliHelp.h"
#include "CliStatus.h"
#include "CliVerbs.h"
#include "ConsoleCapture.h"
#include "TerminalText.h"
#include "platform/win32_debug.h"
#include "res/version.h"

namespace {

// Qt's own warnings are not the command's output: they go to the debug
// output with the library's.
void QtMessageToDebugOutput(QtMsgType, const QMessageLogContext&, const QString& message) {
    OutputDebugStringA(message.toLocal8Bit().constData());
}

// Descriptors 0 to 2 that the command was started without are opened on
// /dev/null, so that no file, pipe or socket it opens takes their place.
// Whether standard output was open.
bool KeepStandardDescriptors() {
    bool outputOpen = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        if (fd == STDOUT_FILENO) outputOpen = false;
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);  // the lowest free descriptor: fd
    }
    return outputOpen;
}

// list, history, --help and --version are run for their output: one that could not
// be written ends them with kStatusOutputFailed.
int WithOutputWritten(const CliOutput& out, int status) {
    const std::string failure = out.WriteFailure();
    if (failure.empty()) return status;
    WriteStandardError("qelvaro-cli: " + failure + "\n");
    return kStatusOutputFailed;
}

// A verb that upgrades, with the library's console text taken from
// descriptor 1: dropped, or kept where --console says.
int RunUpgrading(UpgradeRun run, const CliOptions& options, CliOutput& out, int outFd) {
    int consoleFd = -1;
    if (options.consoleFile == "-") {
        // With the command's own lines.
        consoleFd = outFd >= 0 ? ::fcntl(outFd, F_DUPFD_CLOEXEC, 3) : -1;
    } else if (!options.consoleFile.empty()) {
        consoleFd = ::open(options.consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (consoleFd < 0) {
            out.Error(kStatusCannotRun, "cannot write the console file " + options.consoleFile +
                                            ": give a file in a folder you can write to");
            return kStatusCannotRun;
        }
    }
    const std::unique_ptr<ConsoleCapture> console = ConsoleCapture::TakeStandardOutput(consoleFd);
    const int status = run(options, out, console.get());
    // The upgrade went on without its output, and its status stands.
    if (const std::string failure = out.WriteFailure(); !failure.empty())
        out.Notice(failure + "; the upgrade went on, and the exit status is its result");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (| head -1) must not end an upgrade.
    std::signal(SIGPIPE, SIG_IGN);
    const bool outputOpen = KeepStandardDescriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto line = ParseCommandLine(args, error);
    if (!line) {
        WriteStandardError("qelvaro-cli: " + EscapedForTerminal(error) + "\n" + CliUsage());
        return kStatusUsage;
    }
    const CliOptions& options = line->options;
    // The command's own standard output, set aside before the library's
    // console text is taken from descriptor 1.
    const int outFd = outputOpen ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    CliOutput out(outFd, options.json);
    switch (line->ask) {
        case CommandLine::Ask::Help:
            out.Text(line->verb ? CliVerbHelp(*line->verb) : CliUsage() + "\n" + CliHelp());
            return WithOutputWritten(out, kStatusOk);
        case CommandLine::Ask::Version:
            out.Text("qelvaro-cli " QELVARO_VERSION_TEXT "\n");
            return WithOutputWritten(out, kStatusOk);
        case CommandLine::Ask::Verb:
            break;
    }

    // CP_ACP is the locale's code set, as in the window.
    std::setlocale(LC_ALL, "");
    qInstallMessageHandler(QtMessageToDebugOutput);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelvaro-cli"));

    // The verb's kind of run says what it is run with.
    if (const auto* report = std::get_if<ReportRun>(&line->verb->run))
        return WithOutputWritten(out, (*report)(options, out));
    return RunUpgrading(std::get<UpgradeRun>(line->verb->run), options, out, outFd);
}
