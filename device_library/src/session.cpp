// Opening, re-opening and releasing the headset.
#include <cstring>

#include "MurtelaHID.h"
#include "platform/win32_debug.h"
#include "device_session.h"
#include "message_output.h"
#include "status_channel.h"

uint16_t g_vid = 0;
uint16_t g_pid = 0;
bool g_ids_stored = false;

namespace {

constexpr int STRING_BUFFER_LENGTH = 256;
constexpr int STRING_MAX_REQUEST = 255;

void print_entry(const hid_device_info* entry) {
    console_printf("vid:%04hx pid:%04hx  path: %s\n", entry->vendor_id, entry->product_id, entry->path);
    console_printf("\n");
}

// Console identity log of the command interface; failures are only printed.
void print_identity(hid_device* handle) {
    wchar_t text[STRING_BUFFER_LENGTH];

    text[0] = 0;
    if (hid_get_manufacturer_string(handle, text, STRING_MAX_REQUEST) < 0)
        console_printf("Unable to read manufacturer string\n");
    console_printf("Manufacturer String: %ls\n", text);

    text[0] = 0;
    if (hid_get_product_string(handle, text, STRING_MAX_REQUEST) < 0) console_printf("Unable to read product string\n");
    console_printf("Product String: %ls\n", text);

    text[0] = 0;
    if (hid_get_serial_number_string(handle, text, STRING_MAX_REQUEST) < 0)
        console_printf("Unable to read serial number string\n");
    console_printf("Serial Number String: (%d) %ls\n", static_cast<int>(text[0]), text);
}

void print_indexed_string(hid_device* handle) {
    wchar_t text[STRING_BUFFER_LENGTH];
    text[0] = 0;
    if (hid_get_indexed_string(handle, 1, text, STRING_MAX_REQUEST) < 0)
        console_printf("Unable to read indexed string 1\n");
    console_printf("Indexed String 1: %ls\n", text);
}

void print_device_info(hid_device* handle) {
    const hid_device_info* info = hid_get_device_info(handle);  // hidapi's own; not freed
    if (info == nullptr) {
        console_printf("Unable to get device info\n");
        return;
    }
    console_printf("\n g_mainhandle: ");
    for (const hid_device_info* entry = info; entry != nullptr; entry = entry->next) print_entry(entry);
}

}  // namespace

extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_IniDev(uint16_t vid, uint16_t pid, uint8_t* reportid,
                                                        uint8_t* reportidnum) {
    if (reportid == nullptr || reportidnum == nullptr) {
        status_printf("MurtelaHID_IniDev:reportid:%p or reportidnum:%p fail\n", static_cast<void*>(reportid),
                      static_cast<void*>(reportidnum));
        return -1;
    }
    open_status_channel();
    if (hid_init() != 0) {
        status_printf("MurtelaHID_IniDev:hid init fail\n");
        return -1;
    }
    g_mainhandle = nullptr;
    g_datahandle = nullptr;

    // One session is one headset: the chosen one, else the first.
    std::string port;
    hid_device_info* list = keep_one_device(hid_enumerate(vid, pid), g_selected_port, g_selected_serial, &port);
    if (list == nullptr) {
        status_printf("MurtelaHID_IniDev:Enumeration failure\n");
        return -2;
    }
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) print_entry(entry);

    const int scanned = scan_report_ids(list);
    std::memcpy(reportid, g_report_ids, static_cast<std::size_t>(g_route_count));
    *reportidnum = static_cast<uint8_t>(g_route_count);
    hid_free_enumeration(list);

    if (scanned != 0) {
        status_printf("MurtelaHID_IniDev:Enumeration failure\n");
        return -3;
    }
    if (g_mainhandle == nullptr || g_datahandle == nullptr) {
        hid_exit();
        status_printf("MurtelaHID_IniDev:get report 0x55 or 0x41 fail\n");
        return -3;
    }

    print_identity(g_mainhandle);
    dump_report_descriptor(g_mainhandle);
    print_indexed_string(g_mainhandle);
    hid_set_nonblocking(g_mainhandle, 1);

    uint8_t report[REPORT_SIZE] = {REPORT_ID_CMD, MSG_SESSION_START};
    print_device_info(g_mainhandle);

    hid_device* command = find_route(REPORT_ID_CMD)->handle;
    if (hid_write(command, report, REPORT_SIZE) < 0) {
        console_printf("Unable to write()/2: %ls\n", device_error_text(command));
        status_printf("MurtelaHID_IniDev:write data fail\n");
        return -1;
    }

    g_vid = vid;
    g_pid = pid;
    g_session_port = port;
    g_ids_stored = true;
    status_printf("MurtelaHID_IniDev:Success");
    return 1;
}

// Writes and downloads re-open the headset so that the routes always come
// from a fresh enumeration, of the session's headset alone. Before the first successful MurtelaHID_IniDev
// there is nothing to re-open: enumerating vendor 0 and product 0 would open
// and then write to every HID device on the system.
int reopen_device() {
    if (!g_ids_stored) {
        OutputDebugStringA("reopen_device: no headset connected yet");
        return -1;
    }
    if (hid_init() != 0) return -1;
    g_mainhandle = nullptr;
    g_datahandle = nullptr;

    // The headset of the session only: gone is gone, never another one.
    hid_device_info* list = hid_enumerate(g_vid, g_pid);
    if (!g_session_port.empty()) list = keep_one_device(list, g_session_port, std::string(), nullptr);
    if (list == nullptr) return -1;
    const int scanned = scan_report_ids(list);
    hid_free_enumeration(list);
    if (scanned != 0) return -1;

    if (g_mainhandle != nullptr && g_datahandle != nullptr) return 1;
    hid_exit();
    status_printf("HID dev not online\n");
    return -1;
}

// Closes every handle the library holds (the role handles are entries of
// the table) and the channel handle. The channel stays mapped, so texts
// printed afterwards still reach the tool.
extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_ReleaseDev(void) {
    close_route_handles();
    hid_exit();
    close_status_channel_handle();
    g_mainhandle = nullptr;
    g_datahandle = nullptr;
    return 1;
}
