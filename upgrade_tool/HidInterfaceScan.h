// The device scan's match test on an interface path, which the window's
// scan applies beside the numeric ids.
#pragma once

#include <string>

// vid and pid each occur in the interface path, and not at its very start
// (an empty text, found at position 0, never matches). Case counts.
bool InterfacePathMatches(const std::wstring& path, const std::wstring& vid, const std::wstring& pid);
