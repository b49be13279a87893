// Sleeping on the calling thread.
#pragma once

#include "win32_types.h"

void Sleep(DWORD milliseconds);
