// Raw report write and read by report ID.
#include <cstring>

#include "MurtelaHID.h"
#include "device_session.h"
#include "message_output.h"

// Returns the count hid_write reports, -1 for a failed re-open or a bad argument, -2 for a failed
// write and -3 when no route carries the ID in the first byte.
extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_Write(const uint8_t* report, int32_t length) {
    // The re-open comes first, before the arguments are looked at.
    if (reopen_device() != 1) return -1;
    if (report == nullptr || length < 1 || length > REPORT_SIZE) return -1;

    // Look the route up only after the re-open: its scan closes the old handles and refills the
    // table.
    ReportRoute* route = find_route(report[0]);
    if (route == nullptr) return -3;

    // A shorter report goes out at full REPORT_SIZE, its tail filled with zeros.
    uint8_t padded[REPORT_SIZE] = {};
    std::memcpy(padded, report, static_cast<std::size_t>(length));
    const int written = hid_write(route->handle, padded, REPORT_SIZE);
    if (written < 0) {
        console_printf("Unable to write()/2: %ls\n", device_error_text(route->handle));
        return -2;
    }
    return written;
}

// Unlike the write, this does not re-open the device; it uses the routes of the latest scan.
extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_Read(uint8_t report_id, uint8_t* buffer, int32_t length,
                                                      int32_t timeout_ms, int32_t retries) {
    if (buffer == nullptr || length < 1 || length > REPORT_SIZE || timeout_ms < 0 || retries < 0) return -1;
    return read_report(report_id, buffer, length, timeout_ms, retries);
}

// Returns the byte count, 0 on timeout, -1 on a read error, -2 for an empty table or -4 for an
// unknown ID.
int read_report(uint8_t report_id, uint8_t* buffer, int length, int timeout_ms, int retries) {
    if (g_route_count == 0) {
        console_printf("Writable report does not exist\n");
        return -2;
    }
    ReportRoute* route = find_route(report_id);
    if (route == nullptr) return -4;

    std::memset(buffer, 0, static_cast<std::size_t>(length));
    for (long long attempt = 1;; ++attempt) {
        const int got = hid_read_timeout(route->handle, buffer, static_cast<std::size_t>(length), timeout_ms);
        if (got < 0) {
            console_printf("Unable to read(): %ls\n", device_error_text(route->handle));
            return -1;
        }
        if (got > 0) return got;
        console_printf("waiting...\n");
        // The first read is not a retry: with retries 2, attempts 1, 2 and 3 run before the
        // timeout. The 64-bit counter can pass even the largest int.
        if (attempt > retries) {
            console_printf("read() timeout\n");
            return 0;
        }
    }
}
