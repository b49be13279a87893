// File names between wide text and the kernel's bytes. A file name on Linux
// is bytes, and every desktop writes its names in UTF-8, whatever locale a
// program runs under: names are converted as UTF-8 always (the locale's
// code set serves only text that is shown). A byte that is not part of
// UTF-8 is carried through wide text as U+DC00 + byte, so a name the
// kernel gives converts back to its own bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::wstring WideFileName(std::string_view bytes);

// Nullopt when the text holds what no file name can: a NUL, a surrogate
// other than a carried byte, or a value beyond U+10FFFF.
std::optional<std::string> FileNameBytes(std::wstring_view name);
