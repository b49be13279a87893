// File-system paths between wide text and the kernel's bytes. Bytes follow
// the locale's code set; a byte that is not valid there is carried through
// wide text as U+DC00 + byte, so every path the kernel gives round-trips.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::wstring WideFromNativePath(std::string_view path);
// Nullopt when a character cannot be written in the code set.
std::optional<std::string> NativePathFromWide(std::wstring_view path);

}  // namespace platform
