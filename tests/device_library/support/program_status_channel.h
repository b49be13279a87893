// The status channel as the upgrade tool creates it: through the layer's
// CreateFileMappingW, the test process's own, 128 bytes, mapped and
// zero-filled; its name goes with the last handle. Tests running at once are
// other processes, so they never share it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class ProgramStatusChannel {
public:
    ProgramStatusChannel();
    ~ProgramStatusChannel();
    ProgramStatusChannel(const ProgramStatusChannel&) = delete;
    ProgramStatusChannel& operator=(const ProgramStatusChannel&) = delete;

    // The text up to the first NUL, as the tool reads it.
    std::string text() const;
    // All 128 bytes.
    std::string bytes() const;

private:
    void* mapping_ = nullptr;
    char* view_ = nullptr;
};

// Samples the channel while a call runs and keeps each distinct text in the
// order seen, as the tool's timer would, only far more often.
class ChannelSampler {
public:
    explicit ChannelSampler(const ProgramStatusChannel& channel);
    ~ChannelSampler();
    std::vector<std::string> stop();

private:
    const ProgramStatusChannel& channel_;
    std::atomic<bool> running_{true};
    std::vector<std::string> seen_;
    std::thread thread_;
};

// The channel's shared memory object ("/MURTELA_EXE_HID.<euid>.<pid>").
std::string status_channel_object();
// Removes any channel left behind, so a test can run without one.
void remove_status_channel();
