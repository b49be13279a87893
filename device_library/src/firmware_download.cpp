// MurtelaHID_DownFW on the caller's thread: update-mode handshake, then the
// listener for the headset's events while fw_send_thread streams the image,
// then the wait for the headset's result.
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "MurtelaHID.h"
#include "MurtelaHID_limits.h"
#include "MurtelaHID_texts.h"
#include "device_session.h"
#include "firmware_download.h"
#include "message_output.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int RECEIVE_BUFFER_SIZE = 256;
constexpr int ANSWER_READS = 5000;
constexpr int ANSWER_READ_TIMEOUT_MS = 20;
constexpr int ANSWER_READ_RETRIES = 1;
constexpr int EVENT_READ_TIMEOUT_MS = 1;
constexpr milliseconds RESULT_WAIT{MURTELA_STALL_LIMIT_MS};
constexpr milliseconds SUCCESS_SETTLE{300};

constexpr uint8_t ANSWER_ACCEPTED[] = {REPORT_ID_CMD, MSG_UPDATE_ANSWER, 0x01};
constexpr uint8_t ANSWER_REFUSED[] = {REPORT_ID_CMD, MSG_UPDATE_ANSWER, 0x00};
constexpr uint8_t FLOW_PAUSE[] = {REPORT_ID_CMD, MSG_FLOW_CONTROL, 0xFF, 0x00};
constexpr uint8_t FLOW_RESUME[] = {REPORT_ID_CMD, MSG_FLOW_CONTROL, 0x00, 0x00};
constexpr uint8_t RESULT_FAILURE[] = {REPORT_ID_CMD, MSG_RESULT, 0x00, 0x00};
constexpr uint8_t RESULT_SUCCESS[] = {REPORT_ID_CMD, MSG_RESULT, 0x01, 0x00};

template <std::size_t N>
bool starts_with(const uint8_t* buffer, const uint8_t (&bytes)[N]) {
    return std::memcmp(buffer, bytes, N) == 0;
}

// A read error returns at once; waiting out the read's time-out keeps a
// vanished headset from turning the event loops into a busy spin.
int read_event(hid_device* handle, uint8_t* buffer) {
    const int got = hid_read_timeout(handle, buffer, RECEIVE_BUFFER_SIZE, EVENT_READ_TIMEOUT_MS);
    if (got < 0) std::this_thread::sleep_for(milliseconds(EVENT_READ_TIMEOUT_MS));
    return got;
}

enum class Answer { Accepted, Failed };

Answer await_update_answer(uint8_t* buffer) {
    for (int read = 0; read < ANSWER_READS; ++read) {
        const int got = read_report(REPORT_ID_CMD, buffer, REPORT_SIZE, ANSWER_READ_TIMEOUT_MS, ANSWER_READ_RETRIES);
        if (got < 0) {
            status_printf("Enter update mode failed\n");
            return Answer::Failed;
        }
        if (starts_with(buffer, ANSWER_ACCEPTED)) return Answer::Accepted;
        if (starts_with(buffer, ANSWER_REFUSED)) {
            console_printf(GBK_UPDATE_INIT_FAILED "\n");
            status_printf("Enter update mode failed\n");
            return Answer::Failed;
        }
    }
    status_printf("Enter update mode failed\n");
    return Answer::Failed;
}

// Follows the headset's events while the sender runs; true on its success
// event. Ends when either side clears g_download_running.
bool listen_during_transfer(hid_device* events, uint8_t* buffer) {
    while (g_download_running.load() == 1) {
        if (read_event(events, buffer) < 4) continue;
        if (starts_with(buffer, FLOW_PAUSE)) {
            g_flow_paused.store(1);
            console_printf(GBK_FLOW_PAUSED);
        } else if (starts_with(buffer, FLOW_RESUME)) {
            g_flow_paused.store(0);
            console_printf(GBK_FLOW_RESUMED);
        } else if (starts_with(buffer, RESULT_FAILURE)) {
            console_printf(GBK_FAILURE_EVENT);
            g_download_running.store(0);
            return false;
        } else if (starts_with(buffer, RESULT_SUCCESS)) {
            console_printf(GBK_SUCCESS_EVENT);
            g_download_running.store(0);
            return true;
        }
    }
    return false;
}

int32_t report_success() {
    status_printf("Update finish success\n");
    std::this_thread::sleep_for(SUCCESS_SETTLE);
    return 1;
}

// The buffer is not cleared between reads: an empty read leaves the last
// report in it, so a failure event that ended the listener decides here.
// Only bytes 0 to 2 are compared.
int32_t await_result(hid_device* events, uint8_t* buffer) {
    const uint8_t success[] = {REPORT_ID_CMD, MSG_RESULT, 0x01};
    const uint8_t failure[] = {REPORT_ID_CMD, MSG_RESULT, 0x00};
    const Clock::time_point start = Clock::now();
    for (;;) {
        read_event(events, buffer);
        if (starts_with(buffer, success)) {
            console_printf(GBK_SUCCESS_EVENT "\n");
            return report_success();
        }
        if (starts_with(buffer, failure)) {
            console_printf(GBK_FAILURE_EVENT "\n");
            status_printf("Update fail\n");
            return 0;
        }
        if (Clock::now() - start >= RESULT_WAIT) {
            console_printf(GBK_RESULT_TIMEOUT);
            status_printf("Update fail\n");
            return 0;
        }
    }
}

}  // namespace

extern "C" MURTELA_HID_EXPORT int32_t MurtelaHID_DownFW(const char* path, int32_t index) {
    if (reopen_device() != 1) {
        status_printf(GBK_DEVICE_NOT_ONLINE);
        return -1;
    }
    hid_device* const events = g_mainhandle;
    g_download_running.store(0);
    g_flow_paused.store(0);

    const uint8_t request[REPORT_SIZE] = {REPORT_ID_CMD, MSG_ENTER_UPDATE, static_cast<uint8_t>(index)};
    console_printf(GBK_UPDATE_INIT_SUCCESS);
    hid_device* const command = find_route(REPORT_ID_CMD)->handle;
    if (hid_write(command, request, REPORT_SIZE) < 0) {
        console_printf("Unable to write()/2: %ls\n", device_error_text(command));
        return -1;
    }

    uint8_t buffer[RECEIVE_BUFFER_SIZE] = {};
    if (await_update_answer(buffer) != Answer::Accepted) return 0;

    console_printf(GBK_UPDATE_INIT_SUCCESS);
    console_printf("Enter update mode\n");
    g_flow_paused.store(0);
    g_download_running.store(1);
    // The sender gets its own copy of the path (a null path is an empty one,
    // which fails to open like any missing file). If it cannot be started, the
    // transfer is over before it began and the result wait decides; nobody
    // waits for a sender that does not run.
    std::thread sender;
    try {
        sender = std::thread(fw_send_thread, std::string(path != nullptr ? path : ""));
    } catch (const std::exception&) {
        console_printf("Unable to start the sender thread\n");
        g_download_running.store(0);
    }

    const bool succeeded = listen_during_transfer(events, buffer);
    if (sender.joinable()) sender.join();
    if (succeeded) return report_success();
    return await_result(events, buffer);
}
