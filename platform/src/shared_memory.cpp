#include "platform/win32_shared_memory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_text.h"
#include "platform/kernel_object.h"
#include "platform/win32_error.h"

namespace {

// A named mapping on Windows lives while any process holds a handle to
// it; a POSIX shared memory object lives until it is unlinked. To end the
// same way, every handle holds a shared lock on the object, and the handle
// that can turn its lock exclusive at its close (or at the end of the
// process) is the last one anywhere and removes the name. So no stale block
// outlives the programs, to be found by the library or refused to another
// user.
class FileMapping final : public platform::KernelObject {
public:
    FileMapping(int fd, bool writable, std::string name);
    ~FileMapping() override;
    int fd() const { return fd_; }
    bool writable() const { return writable_; }

    void RemoveNameIfLast() {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(name_.c_str());
    }

private:
    int fd_;
    bool writable_;
    std::string name_;
};

std::mutex& OpenMappingsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<FileMapping*>& OpenMappings() {
    static auto* open = new std::set<FileMapping*>;
    return *open;
}

// Handles still open when the process ends (the program keeps its channel
// until then) are released here.
void ReleaseMappingsAtExit() {
    std::lock_guard lock(OpenMappingsMutex());
    for (FileMapping* mapping : OpenMappings()) mapping->RemoveNameIfLast();
}

FileMapping::FileMapping(int fd, bool writable, std::string name)
    : fd_(fd), writable_(writable), name_(std::move(name)) {
    ::flock(fd_, LOCK_SH | LOCK_NB);
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(ReleaseMappingsAtExit); });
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
    static auto* m = new std::mutex;
    return *m;
}
std::map<const void*, size_t>& Views() {
    static auto* views = new std::map<const void*, size_t>;
    return *views;
}

// "/NAME" for the mapping NAME; no further slash is allowed in it.
bool ShmName(LPCWSTR name, std::string& out) {
    if (name == nullptr || *name == L'\0') return false;
    auto native = platform::NativePathFromWide(name);
    if (!native || native->find('/') != std::string::npos) return false;
    out = "/" + *native;
    return true;
}

bool WantsWrite(DWORD access) { return (access & FILE_MAP_WRITE) != 0; }

// Windows keeps named objects apart per user session; here one name space
// serves every user. An object by the name that another user made (even
// one open to all) is not taken: its owner could write into it or read it.
bool OwnedByUs(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    errno = EACCES;
    return false;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    std::string shmName;
    // Only named page-file mappings with default security exist here.
    if (file != INVALID_HANDLE_VALUE || attributes != nullptr || !ShmName(name, shmName) ||
        (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    off_t size = static_cast<off_t>((static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow);
    bool writable = protect == PAGE_READWRITE;
    int flags = writable ? O_RDWR : O_RDONLY;

    bool existed = false;
    int fd = ::shm_open(shmName.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The umask must not widen or narrow the owner-only mode.
        if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, size) != 0) {
            int err = errno;
            ::close(fd);
            ::shm_unlink(shmName.c_str());
            SetLastError(platform::ErrorFromErrno(err));
            return nullptr;
        }
    } else if (errno == EEXIST) {
        existed = true;
        fd = ::shm_open(shmName.c_str(), flags | O_CLOEXEC, 0);
        if (fd < 0) {
            SetLastError(platform::ErrorFromErrno(errno));
            return nullptr;
        }
        // An existing object keeps its size, as an existing mapping does;
        // it only grows when it is smaller than asked.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !OwnedByUs(st) ||
            (st.st_size < size && (!writable || ::ftruncate(fd, size) != 0))) {
            int err = errno;
            ::close(fd);
            SetLastError(platform::ErrorFromErrno(err ? err : EACCES));
            return nullptr;
        }
    } else {
        SetLastError(platform::ErrorFromErrno(errno));
        return nullptr;
    }
    auto* mapping = new FileMapping(fd, writable, shmName);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return platform::ToHandle(mapping);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCWSTR name) {
    std::string shmName;
    if (!ShmName(name, shmName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = WantsWrite(desiredAccess);
    int fd = ::shm_open(shmName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !OwnedByUs(st))) {
        int err = errno;
        ::close(fd);
        fd = -1;
        errno = err;
    }
    if (fd < 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::ToHandle(new FileMapping(fd, writable, shmName));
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
