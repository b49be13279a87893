/*
 * Keeps one last-error code per thread and translates errno values to such codes and back. Errno
 * values with a close equivalent are mapped to it and lose their number; the others travel inside
 * the code under the kErrnoError flag.
 */
#include "platform/win32_error.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace platform {

DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
        case ERANGE:
            return ERROR_INSUFFICIENT_BUFFER;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return kErrnoError | static_cast<DWORD>(err);
    }
}

// EIO has no case above, so it comes back as EIO; a code without the flag gives 0.
int ErrnoOfError(DWORD code) { return (code & kErrnoError) != 0 ? static_cast<int>(code & ~kErrnoError) : 0; }

}  // namespace platform
