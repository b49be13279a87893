// The library's debugger output. On Linux "the debugger" is standard error,
// and only when the environment variable QELVARO_DEBUG is set: a shipped
// program stays quiet, a developer turns the lines on without a rebuild.
#pragma once

#include <cwchar>

// One line per call; trailing line feeds of the text are folded into one.
void OutputDebugStringA(const char* text);
void OutputDebugStringW(const wchar_t* text);
