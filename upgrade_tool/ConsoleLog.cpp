/*
 * Makes a new console log named after the local time and hands its open descriptor to the caller.
 * The folder is resolved and made first, then a free name is claimed, and only then are old logs
 * removed, so a failed start deletes none. Failures return -1 with the reason in problem.
 */
#include "ConsoleLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "StateFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "console-";
constexpr const char* kSuffix = ".log";

bool IsConsoleLog(const std::string& name) {
    const std::size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
    // The strict size test demands text between prefix and suffix, and keeps the subtraction below
    // from wrapping on short names.
    return name.size() > prefix + suffix && name.compare(0, prefix, kPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

// The logs beyond the newest kConsoleLogsKept go (their names sort by
// time), never the one just made, whatever the clock did meanwhile.
void RemoveOldLogs(const fs::path& folder, const std::string& made) {
    std::vector<std::string> logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (IsConsoleLog(name) && name != made && entry.is_regular_file(error)) logs.push_back(name);
    }
    std::sort(logs.begin(), logs.end());
    // The new log is not in the list, so one place is left for it: with 12 older logs and 10 kept,
    // i = 0, 1 and 2 are removed and 9 stay beside it.
    for (std::size_t i = 0; i + kConsoleLogsKept - 1 < logs.size(); ++i) fs::remove(folder / logs[i], error);
}

std::string TimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::string ConsoleLogFolder() { return StateFolder().string(); }

int OpenConsoleLog(std::string& path, std::string& problem) {
    const fs::path folder = ConsoleLogFolder();
    if (folder.empty()) {
        problem = "no console log folder: neither XDG_STATE_HOME nor HOME is set";
        return -1;
    }
    if (!MakeOwnerOnlyFolders(folder)) {
        problem = "cannot make the console log folder " + folder.string() + ": " + std::strerror(errno);
        return -1;
    }
    // Two starts within one second take the next free name.
    const std::string time = TimeText();
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        path = (folder / (kPrefix + time + (n ? "-" + std::to_string(n) : "") + kSuffix)).string();
        // O_EXCL makes an existing name fail with EEXIST instead of opening that log again; only
        // this error moves on to the next suffix, any other ends the search.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        problem = "cannot write the console log " + path + ": " + std::strerror(errno);
        return -1;
    }
    RemoveOldLogs(folder, fs::path(path).filename().string());
    return fd;
}
