// Texts both commands write.
#pragma once

#include <string>

// UTF-8 of a wide text, and back.
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// The error line of a headset that cannot be opened, for the reason
// Headset::Reason gives, with advice for where the user is (AtTheSeat).
std::string NoAccessMessage(const std::string& reason);

// A table's column: "-" for an empty text, so that each line has every column.
std::string TextColumn(const std::string& text);
