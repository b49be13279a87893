// Calls into the device library through a bound entry point. An entry
// point that could not be bound (library or export missing) is never
// called: the call then fails as the library's general failure does, -1.
#pragma once

#include <cstdint>
#include <utility>

inline constexpr std::int32_t kUnboundEntryPointResult = -1;

template <class Fn, class... Args>
std::int32_t CallBound(Fn entryPoint, Args&&... args) {
    if (!entryPoint) return kUnboundEntryPointResult;
    return entryPoint(std::forward<Args>(args)...);
}
