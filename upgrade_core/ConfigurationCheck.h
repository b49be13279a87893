// What keeps the configuration file from naming the headset, said in one
// line for the event log and standard error: the file is missing, cannot be
// read, is no regular file, holds neither key, or names an ID of 0. The
// dialog itself stays silent at start (it shows the empty texts); this line
// is how the user learns why no headset is found.
#pragma once

#include <string>

// Empty when the file is usable and both texts name a device (IsDeviceId).
// vid and pid are the texts read from the file at path.
std::wstring ConfigurationProblem(const std::wstring& path, const std::wstring& vid, const std::wstring& pid);
