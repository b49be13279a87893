// qelvaro-cli run as a child process of the test, beside the test's
// simulated headset (the child inherits the preload and the test bed), from
// a program folder of its own. Its output is read as it comes, so a test
// can act on it (a signal, a reader that goes away) while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelvaro_test {

// A fresh folder with qelvaro-cli, the device library and a configuration
// file (vid 1a2b, pid 3c4d), named `name` (bytes) inside a temporary folder
// of its own; removed at the end.
class CliProgramFolder {
public:
    static constexpr const char* kTemporaryFolder = "/tmp/qelvaro_cli_XXXXXX";

    explicit CliProgramFolder(const std::string& name = "program");
    ~CliProgramFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path cli() const { return path_ / "qelvaro-cli"; }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void WriteConfiguration(const std::string& text) const;

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
};

// How the command is started.
struct CliStart {
    bool terminal = false;  // standard output and error on a pseudo-terminal
    // Standard output goes to this file instead of to the test ("/dev/full");
    // "-": standard output is closed.
    std::string output;
    std::vector<std::string> environment;  // "NAME=VALUE" is set, "NAME" removed
    // The status channel's object of the process started is there before it
    // starts, this user's and open to all, as a hostile user could make it
    // for a process id to come (removed at the end).
    std::optional<uid_t> foreignChannelOwner = std::nullopt;
    // The pseudo-terminal's size; 0: the system's default.
    unsigned short columns = 0;
    unsigned short lines = 0;
};

class CliProcess {
public:
    CliProcess(const std::filesystem::path& program, const std::vector<std::string>& args, const CliStart& start = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads output until condition holds; false when the process ended (or
    // a generous limit passed) first.
    bool ReadUntil(const std::function<bool()>& condition, int limitSeconds = 120);
    // Reads to the end; the exit status, 128 + N when killed by signal N. A
    // process still running after the limit is killed and -1 returned.
    int Wait(int limitSeconds = 300);
    void Signal(int signal);
    // On a terminal: keys typed at it ("\x03" is Ctrl-C, which the terminal
    // turns into SIGINT for its foreground processes).
    void Type(const std::string& keys);
    // The reader of standard output goes away (as `| head -1` does).
    void CloseOutput();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    std::vector<std::string> OutLines() const;
    bool killedBySignal() const { return killedBySignal_; }

private:
    bool ReadOnce(int timeoutMs);
    bool Reap(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
    bool ended_ = false;
    bool killedBySignal_ = false;
    bool foreignChannel_ = false;
};

}  // namespace qelvaro_test
