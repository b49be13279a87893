// Text shown to people between UTF-8 (the headset's strings, JSON, the
// terminal) and the window's wide text.
#pragma once

#include <string>

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
