// The download's sender thread: the firmware file as 64-byte data reports,
// 0x41 and the next 63 file bytes, under the headset's flow control.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <thread>

#include "MurtelaHID_limits.h"
#include "MurtelaHID_texts.h"
#include "device_session.h"
#include "firmware_download.h"
#include "message_output.h"
#include "platform/regular_file.h"

std::atomic<int32_t> g_download_running{0};
std::atomic<int32_t> g_flow_paused{0};

namespace {

using std::chrono::milliseconds;

constexpr int DATA_BYTES_PER_REPORT = REPORT_SIZE - 1;
constexpr milliseconds PAUSE_STEP{1};
constexpr int MAX_PAUSE_WAITS = MURTELA_STALL_LIMIT_MS / PAUSE_STEP.count();
constexpr int MAX_SEND_FAILURES = 5;
// Within this many bytes of the end (by the sender's count) each report is
// followed by TAIL_WAIT, so the headset can finish writing its flash.
constexpr int32_t TAIL_BYTES = 640;
constexpr milliseconds TAIL_WAIT{100};
constexpr milliseconds SEND_RETRY_WAIT{100};

// The signed 32-bit progress count grows by 63 per report and must not
// overflow on the last one, so a larger file is refused.
constexpr off_t MAX_IMAGE_SIZE = (INT32_MAX / DATA_BYTES_PER_REPORT) * DATA_BYTES_PER_REPORT;

// The file's size from its end position; -1 when it cannot be sent.
int32_t sendable_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0) return -1;
    if (end < 0 || end > MAX_IMAGE_SIZE) return -1;
    return static_cast<int32_t>(end);
}

// Clears the report and fills it with the next file bytes, of the `left`
// that the download announced; their count. A file that grows meanwhile
// sends nothing past the size the download started with.
std::size_t next_report(std::FILE* file, uint8_t* report, int32_t left) {
    std::memset(report, 0, REPORT_SIZE);
    report[0] = REPORT_ID_DATA;
    if (left <= 0) return 0;
    return std::fread(report + 1, 1, std::min<std::size_t>(DATA_BYTES_PER_REPORT, left), file);
}

// hid_write's result, or -1 when there is no data route or the write failed.
int send_data_report(const uint8_t* report) {
    if (g_route_count == 0) {
        console_printf("Writable report does not exist\n");
        return -1;
    }
    ReportRoute* route = find_route(REPORT_ID_DATA);
    if (route == nullptr) return -1;
    const int written = hid_write(route->handle, report, REPORT_SIZE);
    if (written < 0) {
        console_printf("Unable to write()/2: %ls\n", device_error_text(route->handle));
        return -1;
    }
    return written;
}

void stream_file(std::FILE* file) {
    const int32_t size = sendable_size(file);
    if (size < 0) {
        console_printf("open file failed\n");
        return;
    }
    uint8_t report[REPORT_SIZE];
    std::size_t n = next_report(file, report, size);
    int32_t taken = static_cast<int32_t>(n);  // of the file, into reports
    int32_t sent = 0;
    int failures = 0;
    int pause_waits = 0;
    console_printf("size:%d\n", size);

    while (n > 0) {
        if (g_download_running.load() == 0) return;
        if (g_flow_paused.load() == 1) {
            std::this_thread::sleep_for(PAUSE_STEP);
            if (++pause_waits > MAX_PAUSE_WAITS) {
                console_printf(GBK_FLOW_RESUME_FAILED);
                return;
            }
            continue;
        }
        pause_waits = 0;

        const int written = send_data_report(report);
        if (written < 0) {
            ++failures;
            std::this_thread::sleep_for(SEND_RETRY_WAIT);
            if (failures == MAX_SEND_FAILURES) return;
            continue;  // the same report again
        }
        failures = 0;
        // The report's written length counts, not n: a 64-byte report adds 63.
        sent += written - 1;
        // Single precision, multiplied before the division, as the tool
        // expects the figures (100 bytes: 63.00, then 126.00).
        const float progress = static_cast<float>(sent) * 100.0f / static_cast<float>(size);
        status_progress(progress);

        n = next_report(file, report, size - taken);
        taken += static_cast<int32_t>(n);
        if (size - sent < TAIL_BYTES) std::this_thread::sleep_for(TAIL_WAIT);
    }
}

// Only a regular file: a FIFO or device put in the image's place after the
// tool's check would block the download or stream forever.
std::FILE* open_image(const std::string& path) {
    const int fd = platform::OpenRegularFile(path.c_str());
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

void fw_send_thread(std::string path) {
    std::FILE* file = open_image(path);
    if (file == nullptr) {
        console_printf("open file failed\n");
        g_download_running.store(0);
        return;
    }
    stream_file(file);
    g_download_running.store(0);
    std::fclose(file);
}
