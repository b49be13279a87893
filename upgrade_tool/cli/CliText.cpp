#include "CliText.h"

#include <QString>

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

std::wstring Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }

std::string NoAccessMessage(const std::string& reason) {
    return "the headset is present but cannot be opened: " + reason +
           ". Install the package's udev rule (access for the user at the seat), or run qelvaro-cli as that "
           "user or as root";
}
