// What keeps the configuration file from naming the headset, said in one
// line for the event log and standard error: the file is missing, cannot be
// read, is no regular file, is larger than the reader reads, lacks a key,
// holds a NUL in a value, holds an id that is not four
// lower-case hexadecimal digits ("1a2b": the one spelling of the interface
// paths the window's scan looks in, the lock files and the command's
// output), or names an id of 0. The dialog itself stays silent at start (it
// shows the texts as read); this line is how the user learns why no headset
// is found.
#pragma once

#include <string>

#include "Configuration.h"

// Empty when the file is usable and both texts are ids that name a device.
// ids are what was read from the file at path; a file larger than the
// reader reads, and a value holding a NUL, are problems of their own.
std::wstring ConfigurationProblem(const std::wstring& path, const ConfiguredIds& ids);

// What the user should know of a file that is used all the same: empty, or
// "<path>: [hidConnect] is there 2 times; ...", for standard error.
std::wstring ConfigurationNotice(const std::wstring& path, const ConfiguredIds& ids);
