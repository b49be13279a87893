/*
 * Adapts a session in the station's own process to the run interface, forwarding notices to it and
 * reporting its end through ended_, either from Begin() or from Release().
 */
#include "SessionRun.h"

SessionRun::SessionRun(DeviceLibrary& library, EventLoop& loop, UpgradeSession::Settings settings, EventSink sink,
                       Ended ended)
    : library_(library),
      ended_(std::move(ended)),
      session_(std::make_unique<UpgradeSession>(library, loop, std::move(settings), std::move(sink))) {}

SessionRun::~SessionRun() {
    // The session goes first, explicitly, because members are destroyed only after this body and
    // it still uses the library.
    session_.reset();
    library_.ReleaseDev();
}

void SessionRun::Begin() {
    session_->Scan();
    // Not shown and no result told: it went before the scan.
    if (!session_->Shown() && !released_) ended_(Ending(End::Unseen));
}

void SessionRun::Arrived(const std::string&) { session_->Arrived(); }

void SessionRun::Removed(const std::string&) { session_->Removed(); }

bool SessionRun::Busy() const { return session_->UpgradeRunning() || session_->RestartWatched(); }

void SessionRun::Release() {
    // Set before the callback, so a Release() made during Begin()'s scan keeps Begin() from
    // reporting Unseen as well.
    released_ = true;
    ended_(Ending(End::Released));
}
