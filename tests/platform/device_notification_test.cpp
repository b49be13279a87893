// Device notifications from udev reach the window's OnDeviceChange, under
// umockdev's test bed (the real libudev monitor, umockdev's uevents).
#include <gtest/gtest.h>

// GLib before Qt: Qt's keyword macros would rewrite GLib's declarations.
#include <umockdev.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <string>

#include "probe_dialog.h"

namespace {

// Owns one umockdev test bed for the length of a test. The tests declare it before the dialog, so
// the dialog is destroyed first and the mocked devices are still there while it goes.
class TestBed {
public:
    TestBed() : bed_(umockdev_testbed_new()) {}
    ~TestBed() { g_object_unref(bed_); }

    // Adding a device sends its "add" uevent.
    std::string Add(const char* subsystem, const char* name, const char* devtype) {
        // Both lists run name, value, name, value and end with nullptr. Attributes become sysfs
        // files of the device; DEVTYPE is a udev property and travels with the uevent.
        const char* attributes[] = {"idVendor", "1a2b", "idProduct", "3c4d", nullptr};
        const char* properties[] = {"DEVTYPE", devtype, nullptr};
        gchar* path = umockdev_testbed_add_devicev(bed_, subsystem, name, nullptr, const_cast<gchar**>(attributes),
                                                   const_cast<gchar**>(properties));
        std::string syspath = path;
        // The path was allocated by GLib and belongs to the caller, so it is copied into the
        // string before being freed.
        g_free(path);
        return syspath;
    }
    void Remove(const std::string& syspath) {
        // The event goes out first, while the device's sysfs entry is still there to describe it;
        // the second call then deletes that entry.
        umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(bed_, syspath.c_str());
    }

private:
    UMockdevTestbed* bed_;
};

// Builds a registration filter for one device class. The empty braces zero the fields not set
// here.
DEV_BROADCAST_DEVICEINTERFACE_W FilterFor(const GUID& guid) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = guid;
    return filter;
}

// What one notification said, copied out of its record so that the tests can compare it after the
// dialog has closed.
struct Notice {
    UINT event;
    GUID guid;
    std::wstring name;
};

// Reads the newest change the dialog has recorded, so there must be at least one. The tests call
// it from inside onDeviceChange, while that change is being handled.
Notice LastNotice(const CProbeDlg& dlg) {
    auto [event, data] = dlg.deviceChanges.back();
    auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    return {event, record->dbcc_classguid, record->dbcc_name};
}

bool EndsWith(const std::wstring& name, const std::string& end) {
    // Widens character by character, which is right for the ASCII paths used here.
    const std::wstring wideEnd(end.begin(), end.end());
    // The length is compared first: for a name shorter than the ending the subtraction would wrap
    // round, and compare would throw on that position.
    return name.size() >= wideEnd.size() && name.compare(name.size() - wideEnd.size(), wideEnd.size(), wideEnd) == 0;
}

TEST(DeviceNotifications, RecordIsThirtyTwoBytesAsOnWindows) {
    // Size, type and reserved field take 12 bytes and the GUID 16, which leaves 4 for the name's
    // first character: on Windows, two bytes and two of padding.
    EXPECT_EQ(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), 32u);
}

TEST(DeviceNotifications, ArrivalAndRemovalOfEachRegisteredClassReachTheWindow) {
    TestBed bed;
    ASSERT_TRUE(umockdev_in_mock_environment()) << "runs under umockdev's preload";
    CProbeDlg dlg;
    std::vector<Notice> notices;
    dlg.onDeviceChange = [&] { notices.push_back(LastNotice(dlg)); };
    // Queued, so that it runs inside DoModal's event loop, when the dialog has a window handle to
    // register.
    QTimer::singleShot(0, [&] {
        auto usb = FilterFor(GUID_DEVINTERFACE_USB_DEVICE);
        auto disk = FilterFor(GUID_DEVINTERFACE_DISK);
        HDEVNOTIFY usbNotify = RegisterDeviceNotificationW(dlg.m_hWnd, &usb, DEVICE_NOTIFY_WINDOW_HANDLE);
        HDEVNOTIFY diskNotify = RegisterDeviceNotificationW(dlg.m_hWnd, &disk, DEVICE_NOTIFY_WINDOW_HANDLE);
        ASSERT_NE(usbNotify, nullptr);
        ASSERT_NE(diskNotify, nullptr);

        std::string headset = bed.Add("usb", "usb1/1-1", "usb_device");
        // Waiting for the notice before the next step fixes the order between the two classes,
        // which the list of expected notices relies on.
        ASSERT_TRUE(WaitUntil([&] { return notices.size() >= 1; }));
        std::string stick = bed.Add("block", "sda", "disk");
        ASSERT_TRUE(WaitUntil([&] { return notices.size() >= 2; }));
        bed.Remove(headset);
        ASSERT_TRUE(WaitUntil([&] { return notices.size() >= 3; }));

        // After unregistering, a class is heard no more; the other still is.
        EXPECT_TRUE(UnregisterDeviceNotification(usbNotify));
        // The handle ended with the first call, so a second one reports failure.
        EXPECT_FALSE(UnregisterDeviceNotification(usbNotify));
        // Added before the stick goes: were the USB registration still alive, usb1/1-2 would turn
        // up as the fourth notice in place of the disk's removal, or as a fifth.
        std::string other = bed.Add("usb", "usb1/1-2", "usb_device");
        bed.Remove(stick);
        ASSERT_TRUE(WaitUntil([&] { return notices.size() >= 4; }));
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();

    // An ASSERT, since the loop below indexes four notices.
    ASSERT_EQ(notices.size(), 4u);
    struct Expect {
        UINT event;
        GUID guid;
        std::string syspathEnd;
    } expected[] = {{DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_DEVICE, "usb1/1-1"},
                    {DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_DISK, "sda"},
                    {DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, "usb1/1-1"},
                    {DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_DISK, "sda"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(notices[i].event, expected[i].event) << i;
        EXPECT_TRUE(notices[i].guid == expected[i].guid) << i;
        EXPECT_TRUE(EndsWith(notices[i].name, expected[i].syspathEnd)) << i;
    }
}

// A notice's handler may run a nested event loop (a message box): notices
// that come meanwhile wait until it returns, then follow in order.
TEST(DeviceNotifications, NoticesThatComeDuringANestedLoopFollowInOrderOnceItEnds) {
    TestBed bed;
    CProbeDlg dlg;
    std::vector<std::wstring> names;
    int depth = 0;
    int deepest = 0;
    dlg.onDeviceChange = [&] {
        names.push_back(LastNotice(dlg).name);
        // depth counts the handlers now running and deepest keeps its peak. A notice delivered
        // inside the nested loop would raise it to 2.
        deepest = std::max(deepest, ++depth);
        // Just the first notice opens a nested loop. The two devices added here have 300 ms to
        // reach the process while that handler is still on the stack.
        if (names.size() == 1) {
            bed.Add("usb", "usb1/1-2", "usb_device");
            bed.Add("usb", "usb1/1-3", "usb_device");
            QEventLoop box;
            QTimer::singleShot(300, &box, &QEventLoop::quit);
            box.exec();
        }
        --depth;
    };
    QTimer::singleShot(0, [&] {
        auto usb = FilterFor(GUID_DEVINTERFACE_USB_DEVICE);
        ASSERT_NE(RegisterDeviceNotificationW(dlg.m_hWnd, &usb, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
        bed.Add("usb", "usb1/1-1", "usb_device");
        ASSERT_TRUE(WaitUntil([&] { return names.size() >= 3; }));
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();

    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(names.size(), 3u);
    const char* ends[] = {"usb1/1-1", "usb1/1-2", "usb1/1-3"};
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(EndsWith(names[i], ends[i])) << i;
}

// Ended from its own notice, a registration hears nothing more, not even
// the notices read from the socket together with that one.
TEST(DeviceNotifications, ARegistrationEndedFromItsOwnNoticeHearsNoMore) {
    TestBed bed;
    CProbeDlg dlg;
    HDEVNOTIFY usbNotify = nullptr;
    int usbNotices = 0;
    bool diskHeard = false;
    dlg.onDeviceChange = [&] {
        // The disk's notice is the end marker and must not reach the unregistering below, which
        // concerns the USB handle.
        if (LastNotice(dlg).guid == GUID_DEVINTERFACE_DISK) {
            diskHeard = true;
            return;
        }
        ++usbNotices;
        // Succeeds once. A second USB notice would find the handle already ended and fail here as
        // well as in the final count.
        EXPECT_TRUE(UnregisterDeviceNotification(usbNotify));
    };
    QTimer::singleShot(0, [&] {
        auto usb = FilterFor(GUID_DEVINTERFACE_USB_DEVICE);
        auto disk = FilterFor(GUID_DEVINTERFACE_DISK);
        usbNotify = RegisterDeviceNotificationW(dlg.m_hWnd, &usb, DEVICE_NOTIFY_WINDOW_HANDLE);
        ASSERT_NE(usbNotify, nullptr);
        ASSERT_NE(RegisterDeviceNotificationW(dlg.m_hWnd, &disk, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
        // Both in the USB socket before the loop reads it; the disk comes
        // last, so once it is heard the USB notices are all in.
        bed.Add("usb", "usb1/1-1", "usb_device");
        bed.Add("usb", "usb1/1-2", "usb_device");
        bed.Add("block", "sda", "disk");
        ASSERT_TRUE(WaitUntil([&] { return diskHeard; }));
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();

    EXPECT_EQ(usbNotices, 1);
}

TEST(DeviceNotifications, OtherClassesAndWindowsAreRefused) {
    CProbeDlg dlg;
    QTimer::singleShot(0, [&] {
        // A class that is neither USB device nor disk. No test bed is needed, as the refusal comes
        // before any device matters.
        GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
        auto filter = FilterFor(hid);
        EXPECT_EQ(RegisterDeviceNotificationW(dlg.m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
        auto usb = FilterFor(GUID_DEVINTERFACE_USB_DEVICE);
        // The class is a good one this time, so the null window alone is what gets refused.
        EXPECT_EQ(RegisterDeviceNotificationW(nullptr, &usb, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
}

}  // namespace
