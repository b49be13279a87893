// The UI thread, and running work on it from any thread.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// True on the Qt application's thread; while no Qt application exists
// (not yet, or no longer), on the process's main thread only.
bool IsUiThread();

// Runs work on the UI thread and returns when it is done. Without a Qt
// application a call from another thread runs nothing and returns false, so
// no widget is ever touched off the UI thread.
bool RunOnUiThreadAndWait(const std::function<void()>& work);

// Sets up the hand-over of calls from other threads; on the UI thread, once
// the Qt application exists (the layer does it when it makes a window).
void PrepareUiThreadCalls();

template <class F>
auto RunOnUiThread(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (IsUiThread()) return std::forward<F>(work)();
    if constexpr (std::is_void_v<R>) {
        RunOnUiThreadAndWait([&] { work(); });
    } else {
        // Work that did not run (see above) gives the default: FALSE, null, empty.
        std::optional<R> result;
        RunOnUiThreadAndWait([&] { result.emplace(work()); });
        return result ? std::move(*result) : R{};
    }
}

}  // namespace platform
