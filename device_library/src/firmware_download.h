// State shared by the download's two threads: the caller's thread (request,
// listener, result wait) and the sender, fw_send_thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// 1 while the transfer runs. Either thread clears it to stop the other;
// only the caller's thread sets it, before the sender starts.
extern std::atomic<int32_t> g_download_running;
// 1 while the headset has asked for a pause. Written by the caller's thread,
// read by the sender before each report.
extern std::atomic<int32_t> g_flow_paused;

// Streams the firmware file as data reports; clears g_download_running when
// it ends, whichever way.
void fw_send_thread(std::string path);
