#include "ConsoleLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "FileDescriptor.h"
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
// time), never the one just made, whatever the clock did meanwhile. Only
// regular files of the folder opened go; a link is no log.
void RemoveOldLogs(int folder, const std::string& made) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0) ::close(listed);
        return;
    }
    std::vector<std::string> logs;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat status {};
        if (IsConsoleLog(name) && name != made && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            logs.push_back(name);
    }
    ::closedir(listing);
    std::sort(logs.begin(), logs.end());
    for (std::size_t i = 0; i + kConsoleLogsKept - 1 < logs.size(); ++i) ::unlinkat(folder, logs[i].c_str(), 0);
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
    const FileDescriptor opened(OpenStateFolder(folder, "the console log", true, problem));
    if (!opened.Valid()) {
        if (problem.empty())
            problem = "cannot make the console log folder " + PathText(folder) + ": " + std::strerror(errno);
        return -1;
    }
    // Two starts within one second take the next free name.
    const std::string time = TimeText();
    std::string name;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        name = kPrefix + time + (n ? "-" + std::to_string(n) : "") + kSuffix;
        path = (folder / name).string();
        fd = OpenStateFile(opened.Get(), path, O_WRONLY | O_CREAT | O_EXCL, "the console log", problem);
        if (fd < 0 && (errno != EEXIST || !problem.empty())) break;
    }
    if (fd < 0) {
        if (problem.empty()) problem = "cannot write the console log " + PathText(path) + ": " + std::strerror(errno);
        return -1;
    }
    RemoveOldLogs(opened.Get(), name);
    return fd;
}
