/*
 * Resolves a path by hand from "/", opening each entry relative to the folder before it and
 * checking owner and mode through that same descriptor. OpenTrustRoot and OpenTrustRootIn build a
 * queue of names and hand it to Walk, which opens them one by one onto root.chain until the queue
 * is empty. A fault is only recorded in the result; refusing or warning is left to the caller. The
 * last descriptor is duplicated into root.fd, which OpenForReading reopens for the actual reading.
 */
#include "TrustRoots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <deque>
#include <vector>

namespace {

// The kernel gives up after as many links on one path.
constexpr int kMostLinks = 40;

// Empty parts are dropped, so "/opt//q/" gives "opt" and "q", and "/" gives nothing. "." and ".."
// are kept for Walk, since what ".." means depends on the links before it.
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

// Where the link opened at fd (O_PATH, not followed) leads.
std::optional<std::string> LinkTarget(int fd) {
    std::vector<char> target(4096);
    ssize_t n;
    while ((n = ::readlinkat(fd, "", target.data(), target.size())) == static_cast<ssize_t>(target.size()))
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
    // Inside single quotes the shell takes everything but the quote literally, so a quote closes
    // the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool Trusted(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

// The fault of one entry that is no link; `root`: the entry is the root
// itself, not a folder on the way to it.
std::optional<TrustFault> EntryFault(const std::string& path, const struct stat& status, uid_t user, bool root) {
    // The owner is looked at before the mode, since an owner can change the mode at will. An entry
    // with both faults is told for its owner alone.
    if (!Trusted(status.st_uid, user))
        return TrustFault{path, "owned by uid " + std::to_string(status.st_uid), "chown root " + ShellWord(path)};
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
    if (!root && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return std::nullopt;
    const std::string reason = (status.st_mode & S_IWOTH) ? std::string("writable by others")
                                                          : "writable by group " + std::to_string(status.st_gid);
    return TrustFault{path, reason, "chmod go-w " + ShellWord(path)};
}

// An entry still to walk; `behindLink`: it came from a link's target.
struct Pending {
    std::string name;
    bool behindLink;
};

void (*gOpenedHook)(const std::string&) = nullptr;

void Note(OpenedRoot& root, std::optional<TrustFault> fault) {
    if (fault && !root.fault) root.fault = std::move(fault);
}

// Walks `left` on from the last folder of root.chain, as the kernel
// would, opening and checking each entry through its own descriptor.
void Walk(OpenedRoot& root, std::deque<Pending> left, uid_t user) {
    // Counted over the whole walk, not for each entry: a link to itself keeps putting its own name
    // back in the queue and ends at the 41st with ELOOP.
    int links = 0;
    while (!left.empty()) {
        const Pending next = left.front();
        left.pop_front();
        if (next.name == ".") continue;
        if (next.name == "..") {
            // Back to the folder opened before: it was checked on the way down.
            if (root.chain.size() > 1) root.chain.pop_back();
            continue;
        }
        const OpenedRoot::Step& folder = root.chain.back();
        const std::string entry = Joined(folder.path, next.name);
        // O_PATH with O_NOFOLLOW opens a link itself instead of its target, and needs no read
        // permission on the entry.
        FileDescriptor fd(::openat(folder.fd->Get(), next.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
            root.state = errno == ENOENT ? OpenedRoot::State::Missing : OpenedRoot::State::Failed;
            root.error = errno;
            root.missingBehindLink = errno == ENOENT && next.behindLink;
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            // The link is the folder's entry: whoever owns it chose where it
            // leads. Where it leads is walked like the rest of the path.
            if (!Trusted(status.st_uid, user))
                Note(root, TrustFault{entry, "a link owned by uid " + std::to_string(status.st_uid),
                                      "chown -h root " + ShellWord(entry)});
            const auto target = LinkTarget(fd.Get());
            if (!target || ++links > kMostLinks) {
                root.state = OpenedRoot::State::Failed;
                root.error = target ? ELOOP : errno;
                return;
            }
            std::deque<std::string> parts = Components(*target);
            // Pushed in reverse so that the target is walked next and in its own order: with c
            // still left, a target a/b makes the queue a, b, c.
            for (auto part = parts.rbegin(); part != parts.rend(); ++part) left.push_front({*part, true});
            // An absolute target starts again at "/", the chain's first step; a relative one goes
            // on from the folder that holds the link. LinkTarget gives no empty target, so front()
            // is valid.
            if (target->front() == '/') root.chain.resize(1);
            continue;
        }
        // Names left behind this one need it to be a folder. Without this test "file/.." would
        // simply step back to the parent, where the kernel gives ENOTDIR.
        if (!left.empty() && !S_ISDIR(status.st_mode)) {
            root.state = OpenedRoot::State::Failed;
            root.error = ENOTDIR;
            return;
        }
        Note(root, EntryFault(entry, status, user, left.empty()));
        root.chain.push_back({entry, std::make_shared<const FileDescriptor>(std::move(fd))});
    }
    const OpenedRoot::Step& end = root.chain.back();
    // A duplicate, so that root.fd and the chain each own a descriptor; the chain's stays open for
    // OpenTrustRootIn to walk on from.
    root.fd = FileDescriptor(::fcntl(end.fd->Get(), F_DUPFD_CLOEXEC, 0));
    if (!root.fd.Valid() || ::fstat(root.fd.Get(), &root.status) != 0) {
        root.state = OpenedRoot::State::Failed;
        root.error = errno;
        return;
    }
    root.state = OpenedRoot::State::Opened;
    if (gOpenedHook) gOpenedHook(root.path);
}

}  // namespace

FileDescriptor OpenedRoot::OpenForReading() const {
    if (!IsRegularFile() && !IsFolder()) {
        errno = Opened() ? EINVAL : ENOENT;
        return FileDescriptor();
    }
    // The descriptor's own name reopens the very file it holds.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (IsFolder() ? O_DIRECTORY : 0);
    FileDescriptor file(::open(fd.ProcPath().c_str(), flags));
    struct stat status {};
    // Device and inode must match those taken at the check, or nothing is handed out and errno is
    // ESTALE. If the open itself failed, the invalid descriptor is returned below.
    if (file.Valid() && (::fstat(file.Get(), &status) != 0 || status.st_ino != this->status.st_ino ||
                         status.st_dev != this->status.st_dev)) {
        errno = ESTALE;
        return FileDescriptor();
    }
    return file;
}

OpenedRoot OpenTrustRoot(const std::string& path, uid_t user) {
    OpenedRoot root;
    root.path = path;
    if (path.empty()) return root;
    std::deque<Pending> left;
    for (std::string& part : Components(path)) left.push_back({std::move(part), false});
    if (path.front() != '/') {
        std::vector<char> here(4096);
        if (!::getcwd(here.data(), here.size())) {
            root.state = OpenedRoot::State::Failed;
            root.error = errno;
            return root;
        }
        // The current folder's names go in front, so with /opt/q as the current folder "keys" is
        // walked as opt, q, keys, and the folders above it are checked too.
        std::deque<std::string> start = Components(here.data());
        for (auto part = start.rbegin(); part != start.rend(); ++part) left.push_front({*part, false});
    }
    FileDescriptor top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!top.Valid() || ::fstat(top.Get(), &status) != 0) {
        root.state = OpenedRoot::State::Failed;
        root.error = errno;
        return root;
    }
    Note(root, EntryFault("/", status, user, left.empty()));
    root.chain.push_back({"/", std::make_shared<const FileDescriptor>(std::move(top))});
    Walk(root, std::move(left), user);
    return root;
}

OpenedRoot OpenTrustRootIn(const OpenedRoot& folder, const std::string& name, uid_t user) {
    OpenedRoot root;
    root.path = folder.path + (!folder.path.empty() && folder.path.back() == '/' ? "" : "/") + name;
    // The folder's fault is carried over, because Walk starts below the folder and would not meet
    // it again.
    root.fault = folder.fault;
    if (!folder.IsFolder() || folder.chain.empty()) {
        root.state = OpenedRoot::State::Failed;
        root.error = ENOTDIR;
        return root;
    }
    // Copies the steps but shares their descriptors, so the folder is not looked up by name again
    // and stays usable for further entries.
    root.chain = folder.chain;
    std::deque<Pending> left;
    for (std::string& part : Components(name)) left.push_back({std::move(part), false});
    Walk(root, std::move(left), user);
    return root;
}

void SetTrustRootOpenedHook(void (*hook)(const std::string& path)) { gOpenedHook = hook; }

std::optional<TrustFault> TrustFaultOf(const std::string& path, uid_t user) { return OpenTrustRoot(path, user).fault; }

std::string UntrustedRoot::Description() const {
    // Fault paths carry no trailing slash, so "/opt/qelvaro/keys/" must lose its own to compare
    // equal to one.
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
    return UntrustedRootOf(what, OpenTrustRoot(path, ::geteuid()));
}

std::optional<UntrustedRoot> UntrustedRootOf(const std::string& what, const OpenedRoot& root) {
    if (!root.fault) return std::nullopt;
    return UntrustedRoot{what, root.path, *root.fault};
}

bool RefusesUntrustedRoots() { return ::geteuid() == 0; }
