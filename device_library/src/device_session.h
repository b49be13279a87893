// The device session: the route table from report ID to open HID interface,
// the two role handles, and the operations that build and use them.
//
// The library has no locks: its exports run one at a time (the upgrade tool
// calls them from one thread, and calls nothing else while a download runs).
#pragma once

#include <hidapi.h>

#include <cstdint>
#include <string>

#include "MurtelaHID.h"

constexpr uint8_t REPORT_ID_CMD = 0x55;
constexpr uint8_t REPORT_ID_DATA = 0x41;

// Message codes, byte 1 of a command report.
constexpr uint8_t MSG_SESSION_START = 0x57;
constexpr uint8_t MSG_ENTER_UPDATE = 0x55;
constexpr uint8_t MSG_UPDATE_ANSWER = 0x02;
constexpr uint8_t MSG_FLOW_CONTROL = 0x60;
constexpr uint8_t MSG_RESULT = 0x01;

constexpr int REPORT_SIZE = MURTELA_REPORT_SIZE;
constexpr int MAX_ROUTES = MURTELA_MAX_ROUTES;
constexpr int DESCRIPTOR_BUFFER_SIZE = 4096;

struct ReportRoute {
    hid_device* handle;
    uint8_t report_id;
};

// Route table in enumeration order; g_report_ids[i] is g_routes[i].report_id.
// The table owns its handles: they stay open until the table is rebuilt or
// the device is released.
extern ReportRoute g_routes[MAX_ROUTES];
extern int32_t g_route_count;
extern uint8_t g_report_ids[MAX_ROUTES];

// The interfaces that declare REPORT_ID_CMD and REPORT_ID_DATA (the last
// of each that a scan met), or nullptr.
extern hid_device* g_mainhandle;
extern hid_device* g_datahandle;

// Vendor and product ID of the last successful MurtelaHID_IniDev.
extern uint16_t g_vid;
extern uint16_t g_pid;
// Set by the first successful MurtelaHID_IniDev; until then re-opening is
// refused (vendor 0 and product 0 would match every HID device, keyboards
// included).
extern bool g_ids_stored;

// The headset chosen by MurtelaHID_SelectDev (either may be empty), and the
// USB port of the headset the last successful MurtelaHID_IniDev took (empty
// when it was not on USB).
extern std::string g_selected_serial;
extern std::string g_selected_port;
extern std::string g_session_port;

// Keeps in list only the interfaces of one USB device: the one on port,
// else the one with serial, else the first in the list's order. The other
// entries are freed. *taken_port (if given) receives the device's port.
// Returns the new list, null when no device fits.
hid_device_info* keep_one_device(hid_device_info* list, const std::string& port, const std::string& serial,
                                 std::string* taken_port);

// Rebuilds the route table from one enumeration. 0, or -1 on failure.
int scan_report_ids(hid_device_info* list);
// Enumerates the stored IDs again and rebuilds the table. 1 when both role
// handles are set, else -1.
int reopen_device();
// The first route (in table order) of report_id, or nullptr.
ReportRoute* find_route(uint8_t report_id);
// One report from the interface of report_id, with up to retries + 1 tries.
int read_report(uint8_t report_id, uint8_t* buffer, int length, int timeout_ms, int retries);
// Console dump of an interface's report descriptor.
void dump_report_descriptor(hid_device* handle);

// Closes every handle of the route table and empties it.
void close_route_handles();

// hid_error's text, never null (for "%ls").
const wchar_t* device_error_text(hid_device* handle);
