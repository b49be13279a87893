// Debug output: when the environment variable QELVARO_DEBUG is set (to
// anything), each call writes its text to standard error as one line (its
// trailing line feeds fold into one); otherwise nothing happens.
#pragma once

#include "win32_types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
