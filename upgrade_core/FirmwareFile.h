// The firmware image of the connected headset: the file named by its
// product string followed by ".bin", in the program's folder. Exactly one
// name is possible for a product string; no other file is ever looked for.
#pragma once

#include <string>

// folder (ending with the path separator) + product + ".bin". The product
// string comes from the device, so a string that would name something
// outside the folder gives an empty path: one holding '/', '\\' or NUL,
// ".", "..", or the empty string. An empty folder gives an empty path too.
std::wstring FirmwareFilePath(const std::wstring& folder, const std::wstring& product);

// Whether path names an image worth sending, by exactly that name (letter
// case counts): a regular file (a link to one counts) that this user can
// read and that is not empty. Otherwise the headset would be put into update
// mode for nothing. A path of more than 259 characters counts as not found,
// as does one that the ANSI code page cannot carry unchanged: the library is
// handed the converted path, which would then name another file.
bool FirmwareFileExists(const std::wstring& path);
