/*
 * Builds the advice around the program's name, with AtTheSeat choosing between two texts.
 */
#include "AccessAdvice.h"

#include "Headset.h"

std::string AccessAdvice(std::string_view program) {
    // Copied because operator+ joins a std::string here, not a string_view.
    const std::string run(program);
    if (AtTheSeat())
        return "Install the package's udev rule (" QELVARO_UDEV_RULE_TEXT
               "), which gives the user at the seat access, and plug the headset in again; or run " +
               run + " as root";
    return "You are not at the seat, and the udev rule gives access only to the user at the seat: run " + run +
           " as root (sudo), or as a user with rights to the headset's nodes";
}
