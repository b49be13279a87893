// The running program's folder, ending with the path separator, as
// FileName.h converts names (UTF-8 whatever the locale); empty when unknown.
#pragma once

#include <string>

std::wstring GetExeFolder();
