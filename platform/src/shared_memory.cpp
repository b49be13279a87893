#include "platform/win32_shared_memory.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_text.h"
#include "platform/kernel_object.h"
#include "platform/win32_error.h"
#include "never_destroyed.h"

namespace {

// A Windows mapping lives while any handle to it is open; a POSIX object
// until it is unlinked. So every handle holds a shared lock (taken before it
// is made), and a handle that can turn it exclusive at its close, or at the
// end of the process, is the last one anywhere and removes the name.
class FileMapping final : public platform::KernelObject {
public:
    FileMapping(int fd, bool writable, std::string name);
    ~FileMapping() override;
    int fd() const { return fd_; }
    bool writable() const { return writable_; }

    void RemoveNameIfLast() {
        // An object already unlinked no longer owns the name (it may be another's now).
        struct stat st {};
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0)
            ::shm_unlink(name_.c_str());
    }

private:
    int fd_;
    bool writable_;
    std::string name_;
};

std::mutex& OpenMappingsMutex() {
    static platform::NeverDestroyed<std::mutex> m;
    return m.get();
}
std::set<FileMapping*>& OpenMappings() {
    static platform::NeverDestroyed<std::set<FileMapping*>> open;
    return open.get();
}

// Handles still open when the process ends (the program keeps its channel
// until then) are released here.
void ReleaseMappingsAtExit() {
    std::lock_guard lock(OpenMappingsMutex());
    for (FileMapping* mapping : OpenMappings()) mapping->RemoveNameIfLast();
}

FileMapping::FileMapping(int fd, bool writable, std::string name)
    : fd_(fd), writable_(writable), name_(std::move(name)) {
    // A static's destructor, not std::atexit: it runs when the module holding
    // this code goes, also where that is a library unloaded before the exit.
    static const struct ReleaseAtExit {
        ~ReleaseAtExit() { ReleaseMappingsAtExit(); }
    } releaseAtExit;
    std::lock_guard lock(OpenMappingsMutex());
    OpenMappings().insert(this);
}

FileMapping::~FileMapping() {
    {
        std::lock_guard lock(OpenMappingsMutex());
        OpenMappings().erase(this);
    }
    RemoveNameIfLast();
    ::close(fd_);
}

// Lengths of the views, for UnmapViewOfFile. Never destroyed: views live
// until the process ends.
std::mutex& ViewsMutex() {
    static platform::NeverDestroyed<std::mutex> m;
    return m.get();
}
std::map<const void*, size_t>& Views() {
    static platform::NeverDestroyed<std::map<const void*, size_t>> views;
    return views.get();
}

bool WantsWrite(DWORD access) { return (access & FILE_MAP_WRITE) != 0; }

// Every handle holds a shared lock (see FileMapping); the last one takes it
// exclusively for the moment it removes the name. Wait briefly for that, and
// report an object it removed (no link left) as gone. Returns 0 or an errno.
int HoldShared(int fd) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return errno;
            return st.st_nlink == 0 ? ENOENT : 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        ::usleep(1000);
    }
    return EWOULDBLOCK;
}

// Opens the existing object and takes its shared lock; an object that
// another user made under this user's name (the name space is shared) is
// refused. It grows to `size` when smaller, as an existing mapping keeps its
// size otherwise. Returns the descriptor, or -1 with errno set.
int OpenExisting(const std::string& shmName, bool writable, off_t size) {
    int fd = ::shm_open(shmName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st {};
    int err = HoldShared(fd);
    if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
    if (err == 0 && st.st_uid != ::geteuid()) err = EACCES;
    if (err == 0 && st.st_size < size) err = !writable ? EACCES : ::ftruncate(fd, size) != 0 ? errno : 0;
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

// Creates the object owner-only (whatever the umask) with its shared lock,
// and checks on its descriptor that it is what was made: this user's regular
// object of the size asked for.
int CreateNew(const std::string& shmName, bool writable, off_t size) {
    int fd = ::shm_open(shmName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int err = 0;
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, size) != 0) err = errno;
    if (err == 0) err = HoldShared(fd);
    struct stat st {};
    if (err == 0 && ::fstat(fd, &st) != 0) err = errno;
    if (err == 0 && (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode) || st.st_size != size)) err = EACCES;
    if (err == 0) return fd;
    ::close(fd);
    ::shm_unlink(shmName.c_str());
    errno = err;
    return -1;
}

// Where shm_open keeps its objects.
constexpr const char* kSharedMemoryFolder = "/dev/shm";

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The place in its sequence of an object name "<pid>" (0) or "<pid>.<k>"
// (k, from 1) that follows a stem; nullopt for any other name. pid: the
// process id it must have, or any when empty.
std::optional<unsigned long> SequencePlace(std::string_view rest, std::string_view pid) {
    const std::size_t dot = rest.find('.');
    const std::string_view id = rest.substr(0, dot);
    if (!AllDigits(id) || (!pid.empty() && id != pid)) return std::nullopt;
    if (dot == std::string_view::npos) return 0;
    const std::string_view place = rest.substr(dot + 1);
    if (!AllDigits(place) || place.size() > 9 || place.front() == '0') return std::nullopt;
    return std::stoul(std::string(place));
}

// The names in the shared memory folder "<stem><pid>" and "<stem><pid>.<k>"
// of this user's regular objects, by their place in the sequence; an
// object of another user, or anything else under such a name, is left
// unopened (never a FIFO opened: it would block).
std::multimap<unsigned long, std::string> OwnSequence(const std::string& stem, std::string_view pid) {
    std::multimap<unsigned long, std::string> own;
    DIR* folder = ::opendir(kSharedMemoryFolder);
    if (!folder) return own;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, stem.size()) != stem) continue;
        const auto place = SequencePlace(name.substr(stem.size()), pid);
        struct stat st {};
        if (!place || ::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        own.emplace(*place, "/" + std::string(name));
    }
    ::closedir(folder);
    return own;
}

// Of the objects, the first that this process holds open (its maker's
// handle): a name before it may be one left behind by another process of
// the same id. Nullopt when it holds none (a maker that closed its handle).
std::optional<std::string> HeldHere(const std::multimap<unsigned long, std::string>& objects) {
    std::set<std::pair<dev_t, ino_t>> held;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            struct stat st {};
            if (AllDigits(entry->d_name) && ::fstat(std::atoi(entry->d_name), &st) == 0 && S_ISREG(st.st_mode))
                held.emplace(st.st_dev, st.st_ino);
        }
        ::closedir(fds);
    }
    for (const auto& [place, object] : objects) {
        struct stat st {};
        if (::stat((kSharedMemoryFolder + object).c_str(), &st) == 0 && held.count({st.st_dev, st.st_ino}))
            return object;
    }
    return std::nullopt;
}

// The object of place k in the sequence of the process name shmName.
std::string SequenceName(const std::string& shmName, unsigned long place) {
    return place == 0 ? shmName : shmName + "." + std::to_string(place);
}

// Whether the process of that id runs (or cannot be told to be gone).
bool ProcessMayLive(const std::string& pid) {
    if (!AllDigits(pid) || pid.size() > 9) return true;
    const long id = std::stol(pid);
    return id <= 0 || id == ::getpid() || ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

// Removes the objects of this user, of any process, in the sequence of
// stem that no process holds: a holder keeps its shared lock until it lets
// the object go, so an exclusive lock is only had on an object nobody holds.
// Only the objects of processes that are gone are taken: one of a live
// process may be in the moment between its making and its lock (and one
// left under this process's own id is its creation's to take over).
void RemoveUnheldObjects(const std::string& stem) {
    for (const auto& [place, object] : OwnSequence(stem, {})) {
        const std::string pid = object.substr(1 + stem.size(), object.find('.', 1 + stem.size()) - 1 - stem.size());
        if (ProcessMayLive(pid)) continue;
        const int fd = ::shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink > 0 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::shm_unlink(object.c_str());
        ::close(fd);
    }
}

bool InProcessNamespace(LPCWSTR name) {
    return name != nullptr && std::wcsncmp(name, PROCESS_MAPPING_PREFIX, std::wcslen(PROCESS_MAPPING_PREFIX)) == 0;
}

// The object's name without its '/' and the process id, for a name in the
// process's own namespace ("N.<euid>."); nullopt when it cannot be one.
std::optional<std::string> ProcessObjectStem(LPCWSTR name) {
    auto native = platform::NativePathFromWide(name + std::wcslen(PROCESS_MAPPING_PREFIX));
    if (!native || native->empty() || native->find('/') != std::string::npos) return std::nullopt;
    return *native + "." + std::to_string(::geteuid()) + ".";
}

// Removes this user's object shmName once no process holds it, waiting
// as long as HoldShared does for a program that holds it for a moment
// (another's sweep of unheld objects). Returns ENOENT when the name is
// free now, EEXIST when a process still holds it, EACCES for what is not
// this user's regular object.
int RemoveLeftOver(const std::string& shmName) {
    const int fd = ::shm_open(shmName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? ENOENT : EACCES;
    struct stat st {};
    int result = EACCES;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode)) {
        result = EEXIST;
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (::fstat(fd, &st) == 0 && st.st_nlink > 0) ::shm_unlink(shmName.c_str());
                result = ENOENT;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            ::usleep(1000);
        }
    }
    ::close(fd);
    return result;
}

// How often one name is freed and found taken again before the creation
// gives up (each time another program of this user made it meanwhile).
constexpr int kClaimsOfOneName = 3;

// Whether what holds the name belongs to another user (made to stop this
// process, or to catch what it would put there).
bool HeldByAnotherUser(const std::string& shmName) {
    struct stat st {};
    return ::lstat((kSharedMemoryFolder + shmName).c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

HANDLE Fail(int err) {
    SetLastError(platform::ErrorFromErrno(err));
    return nullptr;
}

}  // namespace

std::optional<std::string> platform::SharedMemoryObjectName(LPCWSTR name) {
    if (InProcessNamespace(name)) {
        auto stem = ProcessObjectStem(name);
        if (!stem) return std::nullopt;
        return "/" + *stem + std::to_string(::getpid());
    }
    if (name == nullptr || *name == L'\0') return std::nullopt;
    auto native = platform::NativePathFromWide(name);
    if (!native || native->find('/') != std::string::npos) return std::nullopt;
    return "/" + *native + "." + std::to_string(::geteuid());
}

std::optional<std::string> platform::SharedMemoryObjectPath(LPCWSTR name) {
    auto object = SharedMemoryObjectName(name);
    if (!object) return std::nullopt;
    return kSharedMemoryFolder + *object;
}

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    auto shmName = platform::SharedMemoryObjectName(name);
    // Only named page-file mappings with default security exist here.
    if (file != INVALID_HANDLE_VALUE || attributes != nullptr || !shmName ||
        (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    off_t size = static_cast<off_t>((static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow);
    bool writable = protect == PAGE_READWRITE;
    if (InProcessNamespace(name)) {
        // The process's own object is only ever made here, never opened: an
        // object already under its name is no one's this process may trust.
        RemoveUnheldObjects(*ProcessObjectStem(name));
        // A name another user holds is passed by: the next of the sequence
        // ("<name>.1", "<name>.2", ...) is tried, however many are taken.
        int claims = 0;
        for (unsigned long place = 0;; ++place) {
            const std::string object = SequenceName(*shmName, place);
            // Another program of this user cleaning up may remove the new
            // object before its lock is taken (ENOENT): it is made afresh.
            int fd = -1;
            for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
                fd = CreateNew(object, writable, size);
                if (fd < 0 && errno != ENOENT) break;
            }
            if (fd >= 0) {
                SetLastError(ERROR_SUCCESS);
                return platform::ToHandle(new FileMapping(fd, writable, object));
            }
            if (errno != EEXIST) return Fail(errno);
            if (HeldByAnotherUser(object)) continue;
            // This user's object under this process's own name is one an
            // earlier process of the same id left (killed before it could
            // remove it), which another program's sweep may hold for a
            // moment: it is taken over, not a reason to fail. One still held
            // after that is passed by like another user's: the library
            // opens the object this process holds, not the first name.
            const int error = RemoveLeftOver(object);
            if (error == EEXIST) continue;
            if (error != ENOENT || ++claims > kClaimsOfOneName) return Fail(error == ENOENT ? EEXIST : error);
            --place;  // gone now: tried again
        }
    }
    // An object removed by its last user between two steps is made afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = CreateNew(*shmName, writable, size);
        bool existed = fd < 0 && errno == EEXIST;
        if (existed) fd = OpenExisting(*shmName, writable, size);
        if (fd < 0 && (errno == EEXIST || errno == ENOENT)) continue;
        if (fd < 0) return Fail(errno);
        auto* mapping = new FileMapping(fd, writable, *shmName);
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return platform::ToHandle(mapping);
    }
    return Fail(EWOULDBLOCK);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCWSTR name) {
    auto shmName = platform::SharedMemoryObjectName(name);
    if (!shmName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = WantsWrite(desiredAccess);
    std::string object = *shmName;
    if (InProcessNamespace(name)) {
        // The first of this user's objects in the process's sequence: the
        // one its maker made, past any name another user took.
        const auto own = OwnSequence(*ProcessObjectStem(name), std::to_string(::getpid()));
        if (own.empty()) return Fail(ENOENT);
        object = HeldHere(own).value_or(own.begin()->second);
    }
    int fd = OpenExisting(object, writable, 0);
    if (fd < 0) return Fail(errno);
    SetLastError(ERROR_SUCCESS);
    return platform::ToHandle(new FileMapping(fd, writable, object));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     std::size_t numberOfBytesToMap) {
    auto* object = platform::FromHandle<FileMapping>(mapping);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = WantsWrite(desiredAccess);
    if (write && !object->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    struct stat st {};
    if (::fstat(object->fd(), &st) != 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return nullptr;
    }
    std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    if (offset % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) != 0 || offset >= total ||
        numberOfBytesToMap > total - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Length 0 maps from the offset to the end of the mapping.
    size_t length = numberOfBytesToMap ? numberOfBytesToMap : static_cast<size_t>(total - offset);
    void* view = ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, object->fd(),
                        static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(platform::ErrorFromErrno(errno));
        return nullptr;
    }
    std::lock_guard lock(ViewsMutex());
    Views()[view] = length;
    SetLastError(ERROR_SUCCESS);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    size_t length = 0;
    {
        std::lock_guard lock(ViewsMutex());
        auto it = Views().find(baseAddress);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        length = it->second;
        Views().erase(it);
    }
    ::munmap(const_cast<void*>(baseAddress), length);
    return TRUE;
}
