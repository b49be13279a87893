#include "platform/kernel_object.h"

#include <mutex>
#include <unordered_set>

#include "platform/win32_error.h"

namespace platform {
namespace {

// Never destroyed: handles may be closed while the process exits.
std::mutex& RegistryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_set<const void*>& Registry() {
    static auto* live = new std::unordered_set<const void*>;
    return *live;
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
    delete object;
    return TRUE;
}
