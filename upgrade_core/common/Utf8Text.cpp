/*
 * Converts through QString, so both directions pass through UTF-16 on the way.
 */
#include "Utf8Text.h"

#include <QString>

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }
std::wstring Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }
