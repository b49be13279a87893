#include "StateFolder.h"

#include "TrustRoots.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A descriptor closed when it goes, unless released.
class Owned {
public:
    explicit Owned(int fd = -1) : fd_(fd) {}
    ~Owned() {
        if (fd_ >= 0) ::close(fd_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(Owned&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct Account {
    std::string name;
    fs::path home;
};

Account AccountOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return {found->pw_name, found->pw_dir ? found->pw_dir : ""};
    return {"uid " + std::to_string(uid), {}};
}

// $XDG_STATE_HOME, or ~/.local/state; empty when neither names a folder.
fs::path StateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local/state";
    return {};
}

// The nearest of folder and the folders above it that is there, with its
// status; empty when one cannot be looked at.
fs::path Nearest(fs::path folder, struct stat& status) {
    for (;;) {
        if (::stat(folder.c_str(), &status) == 0) return folder;
        if (errno != ENOENT || !folder.has_relative_path()) return {};
        folder = folder.parent_path();
    }
}

// Why a folder of this status may not hold the effective user's state
// ("belongs to ana, not to root"); empty when it may.
std::string Fault(const struct stat& status) {
    const uid_t me = ::geteuid();
    if (status.st_uid != me) return "belongs to " + AccountOf(status.st_uid).name + ", not to " + AccountOf(me).name;
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return "may be written by group or others";
    return {};
}

// The refusal of a folder with a fault: named (the folder, or the state
// folder that would be made in it), what is kept there, and what to do.
std::string Refusal(const std::string& named, const fs::path& folder, const struct stat& status, bool stateFolder,
                    const char* what) {
    std::string refusal = named + " " + Fault(status) + ": " + what;
    if (status.st_uid == ::geteuid())
        return refusal + " is kept only in a folder no one else may write to; chmod go-w " + PathText(folder);
    refusal += " is kept only in a folder of your own; ";
    if (stateFolder) return refusal + "set XDG_STATE_HOME to one";
    return refusal + "remove it, or make it yours (sudo chown -R " + AccountOf(::geteuid()).name + " " +
           PathText(folder) + ")";
}

const char* Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something else";
}

std::string NotRegular(const fs::path& path, mode_t mode, const char* what) {
    return PathText(path) + " is " + Kind(mode) + ", not a regular file: " + what +
           " is kept only in a regular file; remove it";
}

std::string LinkRefusal(const fs::path& path, const char* what, bool write) {
    return PathText(path) + " is a link: " + what + " is not " + (write ? "written" : "read") +
           " through links; remove it";
}

// After a failed open of name in folder: the refusal when name is a link,
// or not of the type wanted (a folder, or a regular file); else empty, and
// errno as the open left it.
std::string WrongType(int folder, const std::string& name, const fs::path& path, bool wantFolder, const char* what,
                      bool write) {
    const int error = errno;
    struct stat status {};
    std::string refusal;
    if (error != ENOENT && error != EEXIST && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode))
            refusal = LinkRefusal(path, what, write);
        else if (wantFolder && !S_ISDIR(status.st_mode))
            refusal = PathText(path) + " is not a folder: " + what + " is kept only in a folder; remove it";
        else if (!wantFolder && !S_ISREG(status.st_mode))
            refusal = NotRegular(path, status.st_mode, what);
    }
    errno = error;
    return refusal;
}

}  // namespace

fs::path StateFolder() {
    const fs::path state = StateHome();
    if (state.empty()) return {};
    const fs::path folder = state / "qelvaro";
    if (::geteuid() != 0) return folder;
    // Root: in its own folder when the environment names one of another
    // user's (sudo -E, su -m), or one that others may write to.
    struct stat status {};
    const fs::path checked = Nearest(state, status);
    std::string fault = checked.empty() ? std::string() : Fault(status);
    // Nor when it is reached through what another user may change: a link
    // of theirs on the way leads wherever they like, a root-owned folder too.
    if (fault.empty() && !checked.empty())
        if (const auto untrusted = TrustFaultOf(checked.string(), 0))
            fault = "is reached through " + PathText(untrusted->path) + ", " + untrusted->reason;
    if (fault.empty()) return folder;
    const fs::path home = AccountOf(0).home;
    if (!home.is_absolute()) return folder;  // and its open tells why not
    const fs::path own = home / ".local/state/qelvaro";
    if (own == folder) return folder;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        const std::string named =
            checked == state ? PathText(state) : PathText(state) + " would be made in " + PathText(checked) + ", which";
        std::fprintf(stderr, "%s: %s %s: root keeps its state in %s\n", program_invocation_short_name, named.c_str(),
                     fault.c_str(), PathText(own).c_str());
    }
    return own;
}

std::string PathText(const fs::path& path) {
    std::string text;
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

int OpenStateFolder(const fs::path& folder, const char* what, bool make, std::string& problem) {
    problem.clear();
    const fs::path state = folder.parent_path();
    if (state.empty() || folder.filename().empty()) {
        errno = EINVAL;
        return -1;
    }
    // The state folder, or while it is missing (and to be made) the nearest
    // folder above it; links on the way there are the user's own path.
    std::vector<std::string> below{folder.filename().string()};  // innermost first
    fs::path checked = state;
    Owned at(::open(checked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (at.Get() < 0) {
        if (errno != ENOENT || !make || !checked.has_relative_path()) return -1;
        if (!checked.filename().empty()) below.push_back(checked.filename().string());
        checked = checked.parent_path();
        at = Owned(::open(checked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat status {};
    if (::fstat(at.Get(), &status) != 0) return -1;
    if (!Fault(status).empty()) {
        const std::string named =
            checked == state ? PathText(state) : PathText(state) + " would be made in " + PathText(checked) + ", which";
        problem = Refusal(named, checked, status, true, what);
        return -1;
    }
    // Each folder below it made when missing, and opened without following
    // a link: the one checked is the one used.
    fs::path path = checked;
    for (auto name = below.rbegin(); name != below.rend(); ++name) {
        path /= *name;
        const bool made = make && ::mkdirat(at.Get(), name->c_str(), 0700) == 0;
        if (make && !made && errno != EEXIST) return -1;
        Owned next(::openat(at.Get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) {
            problem = WrongType(at.Get(), *name, path, true, what, make);
            return -1;
        }
        if (made) ::fchmod(next.Get(), 0700);  // whatever the umask
        if (::fstat(next.Get(), &status) != 0) return -1;
        if (!Fault(status).empty()) {
            problem = Refusal(PathText(path), path, status, false, what);
            return -1;
        }
        at = std::move(next);
    }
    return at.Release();
}

int OpenStateFile(int folder, const fs::path& file, int flags, const char* what, std::string& problem) {
    problem.clear();
    const std::string name = file.filename().string();
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    Owned fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        problem = WrongType(folder, name, file, false, what, write);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        problem = NotRegular(file, status.st_mode, what);
        return -1;
    }
    // Only root could have put another user's file in a folder of the
    // user's own: it is neither written nor read.
    if (status.st_uid != ::geteuid()) {
        problem = PathText(file) + " belongs to " + AccountOf(status.st_uid).name + ", not to " +
                  AccountOf(::geteuid()).name + ": " + what + " is kept only in a file of your own; remove it";
        return -1;
    }
    const int set = ::fcntl(fd.Get(), F_GETFL);
    if (set < 0 || ::fcntl(fd.Get(), F_SETFL, set & ~O_NONBLOCK) != 0) return -1;
    return fd.Release();
}
