// The running program's folder, ending with the path separator.
#pragma once

#include <string>

std::wstring GetExeFolder();
