// Device notifications: one device monitor per registration, each notice
// sent to the window as WM_DEVICECHANGE.
#include "platform/win32_device_notify.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "path_text.h"
#include "platform/device_monitor.h"
#include "platform/ui_thread.h"
#include "platform/win32_error.h"
#include "widgets.h"

namespace {

// Leaves out untouched when the class is not one of the two supported.
bool DeviceClassOf(const GUID& guid, platform::DeviceClass& out) {
    if (guid == GUID_DEVINTERFACE_USB_DEVICE) {
        out = platform::DeviceClass::kUsbDevice;
        return true;
    }
    if (guid == GUID_DEVINTERFACE_DISK) {
        out = platform::DeviceClass::kDisk;
        return true;
    }
    return false;
}

// Live registrations, so a stale handle is refused.
std::mutex& LiveMutex() {
    // Allocated once and not freed, so a registration destroyed during program exit can still lock
    // it.
    static auto* m = new std::mutex;
    return *m;
}
// Guarded by LiveMutex; holds bare addresses, for comparison only.
std::set<const void*>& Live() {
    static auto* live = new std::set<const void*>;
    return *live;
}

// A child of the window, so that the registration ends with the window.
class Registration : public QObject {
public:
    Registration(QWidget* window, std::unique_ptr<platform::DeviceMonitor> monitor)
        : QObject(window), monitor_(std::move(monitor)) {
        std::lock_guard lock(LiveMutex());
        Live().insert(this);
    }
    // Runs both on unregistering and when Qt deletes the window's children, so the handle goes
    // stale either way.
    ~Registration() override {
        std::lock_guard lock(LiveMutex());
        Live().erase(this);
    }

private:
    std::unique_ptr<platform::DeviceMonitor> monitor_;
};

void SendNotice(QWidget* window, const GUID& guid, const platform::DeviceNotice& notice) {
    std::wstring name = platform::WideFromNativePath(notice.syspath);
    // The struct already has room for one WCHAR, which takes the terminator. A path of 3
    // characters adds 12 bytes to the 32 of the struct, and the copy below writes 16 bytes from
    // offset 28, ending exactly at 44.
    std::vector<unsigned char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(WCHAR));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    broadcast->dbcc_size = static_cast<DWORD>(record.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_reserved = 0;
    broadcast->dbcc_classguid = guid;
    std::memcpy(broadcast->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    const UINT event = notice.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    // The record is freed on return, so lParam is good only during this call; a handler must copy
    // what it wants to keep.
    platform::SendToWidget(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
    auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(notificationFilter);
    platform::DeviceClass devices{};
    if (!recipient || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !DeviceClassOf(filter->dbcc_classguid, devices)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::RunOnUiThread([&]() -> HDEVNOTIFY {
        auto* window = reinterpret_cast<QWidget*>(recipient);
        // The callback keeps its own copy of the class GUID because the filter belongs to the
        // caller. The QPointer turns null once the window is destroyed, so a later notice is
        // dropped.
        auto monitor = platform::DeviceMonitor::Start(
            devices,
            [window = QPointer<QWidget>(window), guid = filter->dbcc_classguid](const platform::DeviceNotice& notice) {
                if (window) SendNotice(window, guid, notice);
            });
        if (!monitor) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // The window becomes the owner; the returned handle is the registration's address, as
        // entered in Live().
        return new Registration(window, std::move(monitor));
    });
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    return platform::RunOnUiThread([&]() -> BOOL {
        {
            // The lock covers only the lookup and must be released before the delete: the
            // destructor takes the same non-recursive mutex and would deadlock. The handle is not
            // dereferenced until its address is found.
            std::lock_guard lock(LiveMutex());
            if (!Live().count(handle)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
        }
        delete static_cast<Registration*>(handle);
        return TRUE;
    });
}
