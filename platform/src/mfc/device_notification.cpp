// Device notifications: one udev monitor per registration, read on the UI
// thread when its socket is readable, each device event sent to the window
// as WM_DEVICECHANGE.
#include "platform/win32_device_notify.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cstring>
#include <deque>
#include <libudev.h>
#include <mutex>
#include <set>
#include <vector>

#include "path_text.h"
#include "platform/ui_thread.h"
#include "platform/win32_error.h"
#include "widgets.h"

namespace {

// The udev subsystem and device type that a monitor is filtered by.
struct Subsystem {
    const char* subsystem;
    const char* devtype;
};

// Leaves out untouched and returns false for a class with no udev counterpart here.
bool SubsystemOf(const GUID& guid, Subsystem& out) {
    if (guid == GUID_DEVINTERFACE_USB_DEVICE) {
        out = {"usb", "usb_device"};
        return true;
    }
    if (guid == GUID_DEVINTERFACE_DISK) {
        out = {"block", "disk"};
        return true;
    }
    return false;
}

class Registration;

// Live registrations, so a stale handle is refused.
std::mutex& LiveMutex() {
    // Allocated and not freed, so the mutex can still be used by destructors that run while the
    // process exits.
    static auto* m = new std::mutex;
    return *m;
}
std::set<const void*>& Live() {
    static auto* live = new std::set<const void*>;
    return *live;
}

// One registration, whose address is the handle. It owns the udev context and monitor, and is a
// child of the window, so it goes with the window if it is not unregistered first.
class Registration : public QObject {
public:
    Registration(QWidget* window, const GUID& guid, udev* context, udev_monitor* monitor)
        : QObject(window),
          window_(window),
          guid_(guid),
          udev_(context),
          monitor_(monitor),
          notifier_(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
        std::lock_guard lock(LiveMutex());
        Live().insert(this);
    }

    ~Registration() override {
        {
            std::lock_guard lock(LiveMutex());
            Live().erase(this);
        }
        // The notifier stops watching before the monitor is released, since that closes the socket
        // it watches.
        notifier_.setEnabled(false);
        // Events still waiting hold a reference each, which would otherwise leak.
        for (udev_device* device : pending_) udev_device_unref(device);
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

private:
    // Reads every event the socket holds, then delivers them one at a time.
    // A handler may run a nested event loop (a message box): events that
    // come meanwhile are read at once, so a box left open cannot let the
    // socket overflow and lose events, and are delivered in order when the
    // handler returns.
    void Drain() {
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            // At 1024 waiting events the oldest is released to make room, so the queue cannot grow
            // without end while a handler blocks.
            if (pending_.size() == kMostPending) {
                udev_device_unref(pending_.front());
                pending_.pop_front();
            }
            pending_.push_back(device);
        }
        // Reached from a handler's nested event loop: the outer Drain is still delivering and will
        // pick up what was just queued. Delivering here would break the order.
        if (delivering_) return;
        delivering_ = true;
        // A handler may unregister this object or destroy its window, so the loop needs a way to
        // learn that the object is gone.
        QPointer<Registration> alive(this);
        while (!pending_.empty()) {
            udev_device* device = pending_.front();
            // Taken off the queue before delivery: if the handler deletes this object, the
            // destructor releases what is queued, and this device would be released twice.
            pending_.pop_front();
            Deliver(device);
            udev_device_unref(device);
            // No member may be touched after this point if the object is gone, not even
            // delivering_.
            if (!alive) return;
        }
        delivering_ = false;
    }

    void Deliver(udev_device* device) {
        const char* action = udev_device_get_action(device);
        UINT event = 0;
        if (action && std::strcmp(action, "add") == 0) event = DBT_DEVICEARRIVAL;
        if (action && std::strcmp(action, "remove") == 0) event = DBT_DEVICEREMOVECOMPLETE;
        // Other udev actions, such as "change", are not reported.
        if (!event || !window_) return;

        const char* syspath = udev_device_get_syspath(device);
        std::wstring name = platform::WideFromNativePath(syspath ? syspath : "");
        // The structure already counts one character of dbcc_name, which leaves room for the
        // terminator copied below.
        std::vector<unsigned char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(WCHAR));
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
        broadcast->dbcc_size = static_cast<DWORD>(record.size());
        broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        broadcast->dbcc_reserved = 0;
        broadcast->dbcc_classguid = guid_;
        std::memcpy(broadcast->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        // The record is freed when Deliver returns, so a handler that wants the data later must
        // copy it.
        platform::SendToWidget(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
    }

    // Becomes null when the window is destroyed.
    QPointer<QWidget> window_;
    GUID guid_;
    udev* udev_;
    udev_monitor* monitor_;
    QSocketNotifier notifier_;
    // Events read but not yet delivered; past the bound the oldest are dropped.
    static constexpr std::size_t kMostPending = 1024;
    std::deque<udev_device*> pending_;
    bool delivering_ = false;
};

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
    auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(notificationFilter);
    Subsystem subsystem{};
    if (!recipient || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !SubsystemOf(filter->dbcc_classguid, subsystem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::RunOnUiThread([&]() -> HDEVNOTIFY {
        auto* window = reinterpret_cast<QWidget*>(recipient);
        udev* context = udev_new();
        // The "udev" source reports events after the udev daemon has processed them, unlike the
        // raw kernel source.
        udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        // The filter is added before receiving starts, so events of other subsystems do not get
        // into the queue.
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem.subsystem, subsystem.devtype) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor) udev_monitor_unref(monitor);
            if (context) udev_unref(context);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // From here the registration owns context and monitor; the failure path above releases
        // them itself.
        return new Registration(window, filter->dbcc_classguid, context, monitor);
    });
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    return platform::RunOnUiThread([&]() -> BOOL {
        {
            std::lock_guard lock(LiveMutex());
            // Checked by address alone, so a handle already deleted is refused without being read.
            if (!Live().count(handle)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
        }
        // The lock's scope has ended by now because the destructor takes the same mutex.
        delete static_cast<Registration*>(handle);
        return TRUE;
    });
}
