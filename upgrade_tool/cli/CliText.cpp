#include "CliText.h"

#include <cstdio>
#include <cstring>

#include "Headset.h"

std::string SignalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

std::string NoAccessMessage(const std::string& reason) {
    const std::string advice =
        AtTheSeat() ? "Install the package's udev rule, which gives the user at the seat access, and plug the "
                      "headset in again; or run qelvaro-cli as root"
                    : "You are not at the seat, and the udev rule gives access only to the user at the seat: run "
                      "qelvaro-cli as root (sudo), or as a user with rights to the headset's nodes";
    return "the headset is present but cannot be opened: " + reason + ". " + advice;
}

std::string TextColumn(const std::string& text) { return text.empty() ? "-" : text; }

std::string ClockText(double seconds) {
    const int s = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}
