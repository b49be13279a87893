// A program that runs its dialog without anyone to answer it (a command
// line tool) receives what a message box would show instead of a modal box:
// no modal loop runs, and the caller goes on at once with the hook's answer.
#pragma once

#include <functional>
#include <string>

#include "win32_types.h"

namespace platform {

// text, caption (empty when none was given), MB_* type; returns what
// CWnd::MessageBox returns (IDOK, IDCANCEL, ...).
using MessageBoxHook = std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)>;

// Set before the dialog runs, cleared with an empty hook. Called on the UI
// thread, in place of every box CWnd::MessageBox would open.
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace platform
