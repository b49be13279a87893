// A headset's run in this process: its UpgradeSession on the station's
// loop and library. It hears every device notice (the session looks for
// its own headset among what came and went), and it lets the library go
// when it is destroyed.
#pragma once

#include <memory>

#include "DeviceLibrary.h"
#include "EventLoop.h"
#include "HeadsetRun.h"
#include "UpgradeSession.h"

class SessionRun final : public HeadsetRun {
public:
    SessionRun(DeviceLibrary& library, EventLoop& loop, UpgradeSession::Settings settings, EventSink sink, Ended ended);
    ~SessionRun() override;

    void Begin() override;
    void Arrived(const std::string& port) override;
    void Removed(const std::string& port) override;
    bool Busy() const override;
    bool RestartWatched() const override { return session_->RestartWatched(); }
    bool EndsByItself() const override { return false; }
    // Nothing to ask: a stop ends a session here at once unless it is busy,
    // and a busy one runs to its verdict.
    void Stop(int) override {}
    void Release() override;

private:
    DeviceLibrary& library_;
    Ended ended_;
    bool released_ = false;
    std::unique_ptr<UpgradeSession> session_;
};
