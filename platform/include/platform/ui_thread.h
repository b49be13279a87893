// The UI thread, and running work on it from any thread.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// True on the Qt application's thread, and everywhere while no Qt
// application exists.
bool IsUiThread();

// Runs work on the UI thread and returns when it is done.
void RunOnUiThreadAndWait(const std::function<void()>& work);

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
        std::optional<R> result;
        RunOnUiThreadAndWait([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace platform
