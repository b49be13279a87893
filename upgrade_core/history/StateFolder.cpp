#include "StateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;

fs::path StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return fs::path(state) / "qelvaro";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local/state/qelvaro";
    return {};
}

bool MakeOwnerOnlyFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& step : folder) {
        made /= step;
        if (::mkdir(made.c_str(), 0700) == 0)
            ::chmod(made.c_str(), 0700);  // whatever the umask
        else if (errno != EEXIST)
            return false;
    }
    std::error_code error;
    if (fs::is_directory(folder, error)) return true;
    errno = ENOTDIR;
    return false;
}
