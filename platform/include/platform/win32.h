// The Windows kernel services the program and the library call, on Linux.
#pragma once

#include "kernel_object.h"
#include "win32_code_page.h"
#include "win32_debug.h"
#include "win32_error.h"
#include "win32_module.h"
#include "win32_profile.h"
#include "win32_shared_memory.h"
#include "win32_time.h"
#include "win32_types.h"
