// What a kernel HANDLE points at: one object per open handle, closed by
// CloseHandle. Each kind of handle (file mapping, device file, ...) derives
// from KernelObject and releases its resource in its destructor. Live
// objects are registered, so a stale or foreign handle is refused with
// ERROR_INVALID_HANDLE instead of being dereferenced.
#pragma once

#include "win32_types.h"

namespace platform {

class KernelObject {
public:
    KernelObject();
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
};

// True while object is a live KernelObject.
bool IsLiveKernelObject(const void* object);

inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

// The object behind a handle, if it is live and of kind T; otherwise null.
template <class T>
T* FromHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !IsLiveKernelObject(handle)) return nullptr;
    return dynamic_cast<T*>(static_cast<KernelObject*>(handle));
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle);
