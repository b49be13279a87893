#include "program_status_channel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "MurtelaHID.h"

ProgramStatusChannel::ProgramStatusChannel() {
    const int fd = shm_open(MURTELA_STATUS_CHANNEL_NAME, O_CREAT | O_RDWR, 0600);
    if (fd < 0) throw std::runtime_error("shm_open failed");
    if (ftruncate(fd, MURTELA_STATUS_CHANNEL_SIZE) != 0) {
        close(fd);
        throw std::runtime_error("ftruncate failed");
    }
    void* view = mmap(nullptr, MURTELA_STATUS_CHANNEL_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) throw std::runtime_error("mmap failed");
    view_ = static_cast<char*>(view);
    std::memset(view_, 0, MURTELA_STATUS_CHANNEL_SIZE);
}

ProgramStatusChannel::~ProgramStatusChannel() {
    munmap(view_, MURTELA_STATUS_CHANNEL_SIZE);
    shm_unlink(MURTELA_STATUS_CHANNEL_NAME);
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
    return all.substr(0, all.find('\0'));
}

ChannelSampler::ChannelSampler(const ProgramStatusChannel& channel)
    : channel_(channel), thread_([this] {
          while (running_.load()) {
              std::string text = channel_.text();
              if (seen_.empty() || seen_.back() != text) seen_.push_back(std::move(text));
              std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
      }) {}

ChannelSampler::~ChannelSampler() { stop(); }

std::vector<std::string> ChannelSampler::stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    return seen_;
}

void remove_status_channel() { shm_unlink(MURTELA_STATUS_CHANNEL_NAME); }
