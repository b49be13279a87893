// The parts the session's and the station's tests run on: a fake device
// library whose download runs until the test ends it, a fake loop with a
// clock of its own, and the headsets its listings hold.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "Headset.h"

namespace session_fakes {

using namespace std::chrono_literals;

inline constexpr DeviceId kId{0x1a2b, 0x3c4d};

// A download's worker must end by itself; this long is a hang, not a pace.
inline constexpr auto kHangGuard = 10s;

// The library: scripted session starts, a status text, and a download that
// runs until the test ends it.
class FakeLibrary : public DeviceLibrary {
public:
    std::vector<std::int32_t> iniDevResults{1};  // by call, the last repeated
    std::vector<std::string> selections;         // "serial@port" of each SelectDev
    std::int32_t selectResult = 1;
    std::string console;  // printed by each download, as the library's printf

    std::int32_t IniDev(DeviceId id, std::uint8_t* reportIds, std::uint8_t* reportIdCount) override {
        EXPECT_EQ(id, kId);
        const std::size_t call = std::min<std::size_t>(iniDevCalls++, iniDevResults.size() - 1);
        reportIds[0] = 0x4b;
        reportIds[1] = 0x4c;
        *reportIdCount = 2;
        return iniDevResults[call];
    }
    std::int32_t SelectDev(const std::string& serial, const std::string& port) override {
        selections.push_back(serial + "@" + port);
        return selectResult;
    }
    std::int32_t ReleaseDev() override { return 1; }
    // The report console's calls: never the session's.
    std::int32_t Write(const std::uint8_t*, std::int32_t) override {
        ADD_FAILURE() << "the session wrote a raw report";
        return -1;
    }
    std::int32_t Read(std::uint8_t, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t) override {
        ADD_FAILURE() << "the session read a raw report";
        return -1;
    }

    std::int32_t DownFW(const char* path, std::int32_t index) override {
        // Tells the test when this thread has ended, whatever it does after
        // this call returns.
        thread_local ThreadEndNotice notice;
        notice.library = this;
        std::unique_lock lock(mutex_);
        ++downFWCalls;
        changed_.notify_all();
        // The image is handed over open: the name leads to the checked file.
        std::error_code error;
        downloadPath = std::filesystem::read_symlink(path, error).string();
        std::ifstream image(path, std::ios::binary);
        downloadBytes.assign(std::istreambuf_iterator<char>(image), {});
        downloadIndex = index;
        std::fputs(console.c_str(), stdout);
        changed_.wait(lock, [this] { return result_.has_value(); });
        return *std::exchange(result_, std::nullopt);
    }

    std::string StatusText() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void SetStatus(std::string text) {
        std::lock_guard lock(mutex_);
        status_ = std::move(text);
    }
    // Lets the running (or the next) download return result.
    void EndDownload(std::int32_t result) {
        std::lock_guard lock(mutex_);
        result_ = result;
        changed_.notify_all();
    }
    // Until one more download than already waited for runs on the worker.
    bool WaitForDownload() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kHangGuard, [this] { return downFWCalls > downloadsSeen_; })) return false;
        ++downloadsSeen_;
        return true;
    }
    bool WaitForWorkerEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [this] { return workerEnded_; });
    }

    int iniDevCalls = 0;  // loop thread only
    // Written on the worker; read once it has ended.
    int downFWCalls = 0;
    std::string downloadPath;
    std::string downloadBytes;  // what the library read by the name it was given
    std::int32_t downloadIndex = -1;

private:
    struct ThreadEndNotice {
        FakeLibrary* library = nullptr;
        ~ThreadEndNotice() {
            std::lock_guard lock(library->mutex_);
            library->workerEnded_ = true;
            library->changed_.notify_all();
        }
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string status_;
    std::optional<std::int32_t> result_;
    bool workerEnded_ = false;
    int downloadsSeen_ = 0;
};

// The loop: a manual clock that fires due timers in order, and a queue of
// posted work that runs only when the test says so.
class FakeLoop : public EventLoop {
public:
    TimerId After(int ms, std::function<void()> fn) override {
        timers_.push_back({now_ + std::chrono::milliseconds(ms), next_, std::move(fn)});
        return next_++;
    }
    void Cancel(TimerId id) override {
        std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
    }
    void Post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(fn));
        postedChanged_.notify_all();
    }
    Clock::time_point Now() const override { return now_; }
    // The timers set and not yet fired or cancelled.
    std::size_t Pending() const { return timers_.size(); }

    // Moves the clock ms on, firing each timer that falls due in the order
    // of its time, then of its setting.
    void Advance(int ms) {
        const Clock::time_point end = now_ + std::chrono::milliseconds(ms);
        for (;;) {
            const auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return std::tie(a.due, a.id) < std::tie(b.due, b.id);
            });
            if (due == timers_.end() || due->due > end) break;
            now_ = due->due;
            std::function<void()> fn = std::move(due->fn);
            timers_.erase(due);
            fn();
        }
        now_ = end;
    }
    bool WaitForPosted() {
        std::unique_lock lock(mutex_);
        return postedChanged_.wait_for(lock, kHangGuard, [this] { return !posted_.empty(); });
    }
    void RunPosted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(posted_);
        }
        for (auto& fn : work) fn();
    }

private:
    struct Timer {
        Clock::time_point due;
        TimerId id;
        std::function<void()> fn;
    };
    Clock::time_point now_{};
    std::vector<Timer> timers_;
    TimerId next_ = 1;
    std::mutex mutex_;
    std::condition_variable postedChanged_;
    std::vector<std::function<void()>> posted_;
};

// Character devices of this process's own (pseudo-terminals, whose other
// ends stay open) stand for hidraw nodes: the session locks a headset's
// nodes, and these lock as a hidraw node does.
inline std::string FakeNode(int which) {
    static const std::vector<std::string> nodes = [] {
        std::vector<std::string> paths;
        for (int i = 0; i < 3; ++i) {
            int master = -1, slave = -1;
            char name[64] = {};
            if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
                ADD_FAILURE() << "no pseudo-terminal for a fake node";
                return paths;
            }
            ::close(slave);
            paths.push_back(name);
        }
        return paths;
    }();
    return which < static_cast<int>(nodes.size()) ? nodes[static_cast<std::size_t>(which)] : std::string();
}

inline Headset Plugged() {
    Headset headset;
    headset.id = kId;
    headset.product = "Q7";
    headset.serial = "A1";
    headset.nodes = {FakeNode(0), FakeNode(1)};
    return headset;
}

// A headset whose nodes this user may not open.
inline Headset Denied() {
    Headset headset = Plugged();
    headset.serial = "B2";
    headset.nodes = {FakeNode(2)};
    headset.problems = {{FakeNode(2), EACCES}};
    return headset;
}

}  // namespace session_fakes
