/*
 * Plays the upgrade tool's side of the status channel: creates and zeroes the shared memory, reads
 * it back, and samples it from a thread while a library call runs. The channel must outlive its
 * sampler, which holds a reference. stop() ends the thread before handing out the texts, so the
 * list needs no lock.
 */
#include "program_status_channel.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "MurtelaHID.h"
#include "platform/win32.h"

ProgramStatusChannel::ProgramStatusChannel() {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MURTELA_STATUS_CHANNEL_SIZE,
                                  PROCESS_MAPPING_PREFIX MURTELA_STATUS_CHANNEL_NAME);
    if (mapping_ == nullptr) throw std::runtime_error("CreateFileMappingW failed");
    view_ = static_cast<char*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view_ == nullptr) {
        CloseHandle(mapping_);
        throw std::runtime_error("MapViewOfFile failed");
    }
    // Starts the channel as an empty text.
    std::memset(view_, 0, MURTELA_STATUS_CHANNEL_SIZE);
}

// As the program's end does: the name goes with the last handle.
ProgramStatusChannel::~ProgramStatusChannel() {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
}

// The library stores the bytes as relaxed atomics while this side reads.
std::string ProgramStatusChannel::bytes() const {
    std::string result(MURTELA_STATUS_CHANNEL_SIZE, '\0');
    for (int i = 0; i < MURTELA_STATUS_CHANNEL_SIZE; ++i)
        result[i] = std::atomic_ref<char>(view_[i]).load(std::memory_order_acquire);
    return result;
}

std::string ProgramStatusChannel::text() const {
    const std::string all = bytes();
    // Without a NUL, find gives npos and substr returns the full 128 bytes.
    return all.substr(0, all.find('\0'));
}

// The thread starts in the initializer list and uses the flag and the list at once, so thread_ has
// to stay the last member declared.
ChannelSampler::ChannelSampler(const ProgramStatusChannel& channel)
    : channel_(channel), thread_([this] {
          while (running_.load()) {
              std::string text = channel_.text();
              // Drops just a repeat of the previous text: A, A, B, A is kept as A, B, A.
              if (seen_.empty() || seen_.back() != text) seen_.push_back(std::move(text));
              std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
      }) {}

ChannelSampler::~ChannelSampler() { stop(); }

std::vector<std::string> ChannelSampler::stop() {
    running_.store(false);
    // The destructor calls this again after an explicit stop, when the thread is no longer
    // joinable.
    if (thread_.joinable()) thread_.join();
    return seen_;
}

std::string status_channel_object() {
    return platform::SharedMemoryObjectName(PROCESS_MAPPING_PREFIX MURTELA_STATUS_CHANNEL_NAME).value();
}

// The result is ignored, so having no channel to remove is fine.
void remove_status_channel() { shm_unlink(status_channel_object().c_str()); }
