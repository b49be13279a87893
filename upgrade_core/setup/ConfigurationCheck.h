// What keeps the configuration file from naming the headset, said in one
// line for the event log and standard error: the file is missing, cannot be
// read, is no regular file, lacks a key, holds an id that is not four
// lower-case hexadecimal digits ("1a2b": the one spelling of the interface
// paths the window's scan looks in, the lock files and the command's
// output), or names an id of 0. The dialog itself stays silent at start (it
// shows the texts as read); this line is how the user learns why no headset
// is found.
#pragma once

#include <string>

// Empty when the file is usable and both texts are ids that name a device.
// vid and pid are the texts read from the file at path.
std::wstring ConfigurationProblem(const std::wstring& path, const std::wstring& vid, const std::wstring& pid);
