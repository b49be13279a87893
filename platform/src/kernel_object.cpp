/*
 * Tracks the addresses of live kernel objects so that a pointer can be tested without being
 * dereferenced. Construction adds an object to a registry and destruction removes it, with one
 * mutex guarding every access.
 */
#include "platform/kernel_object.h"

#include <mutex>
#include <set>

#include "platform/win32_error.h"
#include "never_destroyed.h"

namespace platform {
namespace {

// Never destroyed: handles may be closed while the process exits.
std::mutex& RegistryMutex() {
    static NeverDestroyed<std::mutex> m;
    return m.get();
}
std::set<const void*>& Registry() {
    static NeverDestroyed<std::set<const void*>> live;
    return live.get();
}

}  // namespace

KernelObject::KernelObject() {
    std::lock_guard lock(RegistryMutex());
    Registry().insert(static_cast<const void*>(this));
}

KernelObject::~KernelObject() {
    std::lock_guard lock(RegistryMutex());
    Registry().erase(static_cast<const void*>(this));
}

bool IsLiveKernelObject(const void* object) {
    std::lock_guard lock(RegistryMutex());
    return Registry().count(object) != 0;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
    auto* object = platform::FromHandle<platform::KernelObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The destructor takes the registry mutex, which is not recursive, so it must not be held
    // here.
    delete object;
    return TRUE;
}
