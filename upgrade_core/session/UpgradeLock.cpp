#include "UpgradeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/win32_debug.h"

namespace {

// A node is opened as the library opens it, for reading and writing, so
// that only who can upgrade the headset holds its lock, and the lock is on
// the very device the library writes to (udev's name of it, in root's /dev).
// Never waiting (a FIFO in its place), never as a controlling terminal; what
// is not a character device is refused once open.
int OpenNode(const std::string& node) {
    int fd;
    do {
        fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int LockNode(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

UpgradeLock UpgradeLock::TryTake(const std::vector<Headset>& headsets) {
    std::vector<std::string> nodes;
    for (const Headset& headset : headsets) nodes.insert(nodes.end(), headset.nodes.begin(), headset.nodes.end());
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());

    UpgradeLock lock;
    lock.state_ = State::Held;
    for (const std::string& node : nodes) {
        const int fd = OpenNode(node);
        if (fd < 0) {
            lock.End(State::Unavailable, NodeProblemText({node, errno}));
            break;
        }
        lock.fds_.push_back(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            lock.End(State::Unavailable, NodeProblemText({node, errno}));
            break;
        }
        if (!S_ISCHR(st.st_mode)) {
            lock.End(State::Unavailable, node + " is not a character device");
            break;
        }
        if (const int error = LockNode(fd)) {
            // Only another holder is a wait; anything else leaves nothing to guard with.
            if (error == EWOULDBLOCK)
                lock.End(State::Busy, {});
            else
                lock.End(State::Unavailable, NodeProblemText({node, error}));
            break;
        }
    }
    if (lock.state_ == State::Unavailable) OutputDebugStringA(("upgrade lock not taken: " + lock.problem_).c_str());
    return lock;
}

UpgradeLock UpgradeLock::TryTakeFor(const std::optional<Headset>& shown,
                                    const std::optional<std::vector<Headset>>& listed) {
    if (shown) return TryTake({*shown});
    std::vector<Headset> reachable;
    if (listed)
        std::copy_if(listed->begin(), listed->end(), std::back_inserter(reachable),
                     [](const Headset& headset) { return headset.Accessible(); });
    return TryTake(reachable);
}

void UpgradeLock::End(State state, std::string problem) {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
    state_ = state;
    problem_ = std::move(problem);
}

Outcome UpgradeLock::Refusal() const {
    Outcome verdict;
    verdict.kind = state_ == State::Busy ? OutcomeKind::LockBusy : OutcomeKind::LockUnavailable;
    verdict.detail = problem_;
    return verdict;
}

UpgradeLock::UpgradeLock(UpgradeLock&& other) noexcept
    : fds_(std::exchange(other.fds_, {})),
      state_(std::exchange(other.state_, State::Free)),
      problem_(std::exchange(other.problem_, {})) {}

UpgradeLock& UpgradeLock::operator=(UpgradeLock&& other) noexcept {
    if (this != &other) {
        Release();
        fds_ = std::exchange(other.fds_, {});
        state_ = std::exchange(other.state_, State::Free);
        problem_ = std::exchange(other.problem_, {});
    }
    return *this;
}

UpgradeLock::~UpgradeLock() { Release(); }

void UpgradeLock::Release() { End(State::Free, {}); }
