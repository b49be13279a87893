// Debug output: when the environment variable QELVARO_DEBUG is set (to
// anything), each call writes its text to standard error as one line (a line
// feed is added unless the text ends in one); otherwise nothing happens.
#pragma once

#include "win32_types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
