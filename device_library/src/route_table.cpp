// The route table: which open HID interface carries which report ID, learnt
// from the Report ID item (tag byte 0x85) of each interface's descriptor.
#include <cwchar>

#include "MurtelaHID_texts.h"
#include "device_session.h"
#include "message_output.h"
#include "report_descriptor.h"

ReportRoute g_routes[MAX_ROUTES];
int32_t g_route_count = 0;
uint8_t g_report_ids[MAX_ROUTES];
hid_device* g_mainhandle = nullptr;
hid_device* g_datahandle = nullptr;

namespace {

// Ten bytes a line, each line started by a line feed.
void print_descriptor_bytes(const unsigned char* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        if (i % 10 == 0) console_printf("\n");
        console_printf("0x%02x, ", bytes[i]);
    }
}

// Appends a route; false when the table is full (the caller then closes the
// handle, as nothing will use it).
bool add_route(hid_device* handle, uint8_t report_id, int interface_number) {
    if (g_route_count >= MAX_ROUTES) {
        console_printf("route table full: report ID 0x%02x of interface %d not recorded\n", report_id,
                       interface_number);
        return false;
    }
    g_routes[g_route_count] = ReportRoute{handle, report_id};
    g_report_ids[g_route_count] = report_id;
    ++g_route_count;
    if (report_id == REPORT_ID_CMD) g_mainhandle = handle;
    if (report_id == REPORT_ID_DATA) g_datahandle = handle;
    return true;
}

}  // namespace

const wchar_t* device_error_text(hid_device* handle) {
    const wchar_t* text = hid_error(handle);
    return text != nullptr ? text : L"";
}

void close_route_handles() {
    for (int32_t i = 0; i < g_route_count; ++i) {
        hid_close(g_routes[i].handle);
        g_routes[i] = ReportRoute{nullptr, 0};
        g_report_ids[i] = 0;
    }
    g_route_count = 0;
}

// Handles are owned by the table. When a new scan starts, the old table's
// handles are used by nothing any more (the callers have cleared the role
// handles first, and no export runs beside another), so they are closed
// here rather than forgotten. An interface that yields no route is closed as
// soon as its descriptor has been looked at: nothing can ever reach it.
int scan_report_ids(hid_device_info* list) {
    if (list == nullptr) return -1;

    console_printf(GBK_SCAN_HEADER);
    close_route_handles();
    int n = 0;
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        hid_device* handle = hid_open_path(entry->path);
        if (handle == nullptr) {
            hid_exit();
            return -1;
        }
        console_printf(GBK_SCAN_INTERFACE, n, entry->path);

        unsigned char descriptor[DESCRIPTOR_BUFFER_SIZE];
        const int length = hid_get_report_descriptor(handle, descriptor, sizeof descriptor);
        bool routed = false;
        if (length < 0) {
            console_printf("error getting: %ls", device_error_text(handle));
        } else {
            console_printf(GBK_SCAN_DESCRIPTOR_LENGTH, length);
            print_descriptor_bytes(descriptor, length);
            const int report_id = descriptor_report_id(descriptor, length);
            if (report_id == DESCRIPTOR_MALFORMED) {
                console_printf("error hid descriptor\n");
                hid_close(handle);
                return -1;
            }
            if (report_id >= 0) routed = add_route(handle, static_cast<uint8_t>(report_id), n);
        }
        if (!routed) hid_close(handle);
        console_printf("\n");
        ++n;
    }
    return 0;
}

ReportRoute* find_route(uint8_t report_id) {
    for (int32_t i = 0; i < g_route_count; ++i) {
        if (g_routes[i].report_id == report_id) return &g_routes[i];
    }
    return nullptr;
}

void dump_report_descriptor(hid_device* handle) {
    console_printf("  Report Descriptor: ");
    unsigned char descriptor[DESCRIPTOR_BUFFER_SIZE];
    const int length = hid_get_report_descriptor(handle, descriptor, sizeof descriptor);
    if (length < 0) {
        console_printf("error getting: %ls", device_error_text(handle));
    } else {
        console_printf("(%d bytes)", length);
        print_descriptor_bytes(descriptor, length);
    }
    console_printf("\n");
}
