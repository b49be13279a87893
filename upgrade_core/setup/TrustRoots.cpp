#include "TrustRoots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

namespace {

// The kernel gives up after as many links on one path.
constexpr int kMostLinks = 40;

std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = path.find('/', at);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > at) parts.push_back(path.substr(at, stop - at));
        at = stop + 1;
    }
    return parts;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> LinkTarget(const std::string& path) {
    std::vector<char> target(4096);
    ssize_t n;
    while ((n = ::readlink(path.c_str(), target.data(), target.size())) == static_cast<ssize_t>(target.size()))
        target.resize(target.size() * 2);
    if (n <= 0) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(n));
}

// The path as one word of a shell's command line, quoted when it needs to be.
std::string ShellWord(const std::string& path) {
    const bool plain =
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@") ==
        std::string::npos;
    if (plain) return path;
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool Trusted(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

// The fault of one entry that is no link; `root`: the entry is the root
// itself, not a folder on the way to it.
std::optional<TrustFault> EntryFault(const std::string& path, const struct stat& status, uid_t user, bool root) {
    if (!Trusted(status.st_uid, user))
        return TrustFault{path, "owned by uid " + std::to_string(status.st_uid), "chown root " + ShellWord(path)};
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
    if (!root && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return std::nullopt;
    const std::string reason = (status.st_mode & S_IWOTH) ? std::string("writable by others")
                                                          : "writable by group " + std::to_string(status.st_gid);
    return TrustFault{path, reason, "chmod go-w " + ShellWord(path)};
}

}  // namespace

std::optional<TrustFault> TrustFaultOf(const std::string& path, uid_t user) {
    if (path.empty()) return std::nullopt;
    std::string at = "/";
    std::deque<std::string> left = Components(path);
    if (path.front() != '/') {
        std::vector<char> here(4096);
        if (!::getcwd(here.data(), here.size())) return std::nullopt;
        std::deque<std::string> start = Components(here.data());
        left.insert(left.begin(), start.begin(), start.end());
    }
    struct stat status {};
    if (::lstat("/", &status) != 0) return std::nullopt;
    if (auto fault = EntryFault("/", status, user, left.empty())) return fault;
    int links = 0;
    while (!left.empty()) {
        const std::string name = left.front();
        left.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            at = ParentOf(at);  // checked on the way down
            continue;
        }
        const std::string entry = Joined(at, name);
        if (::lstat(entry.c_str(), &status) != 0) return std::nullopt;
        if (S_ISLNK(status.st_mode)) {
            // The link is the folder's entry: whoever owns it chose where it
            // leads. Where it leads is walked like the rest of the path.
            if (!Trusted(status.st_uid, user))
                return TrustFault{entry, "a link owned by uid " + std::to_string(status.st_uid),
                                  "chown -h root " + ShellWord(entry)};
            const auto target = LinkTarget(entry);
            if (!target || ++links > kMostLinks) return std::nullopt;
            std::deque<std::string> parts = Components(*target);
            left.insert(left.begin(), parts.begin(), parts.end());
            if (target->front() == '/') at = "/";
            continue;
        }
        if (auto fault = EntryFault(entry, status, user, left.empty())) return fault;
        at = entry;
    }
    return std::nullopt;
}

std::string UntrustedRoot::Description() const {
    std::string named = path;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    if (named == fault.path) return what + " " + named + " is " + fault.reason;
    return what + " " + path + " is not safe: " + fault.path + " is " + fault.reason;
}

std::string UntrustedRoot::RefusalText() const {
    return Description() + "; as root, qelvaro uses nothing that another user can change: run \"" + fault.fix + "\"";
}

std::string UntrustedRoot::WarningText() const {
    return "warning: " + Description() + ", so another user can change what qelvaro uses (run \"" + fault.fix +
           "\"; as root, qelvaro refuses it)";
}

std::optional<UntrustedRoot> UntrustedRootOf(const std::string& what, const std::string& path) {
    auto fault = TrustFaultOf(path, ::geteuid());
    if (!fault) return std::nullopt;
    return UntrustedRoot{what, path, std::move(*fault)};
}

bool RefusesUntrustedRoots() { return ::geteuid() == 0; }
