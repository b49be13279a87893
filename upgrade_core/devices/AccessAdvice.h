// What a user who cannot open the headset's nodes can do, one text for the
// window and the command alike, chosen by where the user is (AtTheSeat):
// at the seat the package's udev rule, which gives the user at the seat
// access, and a new plug-in; elsewhere only root or a user with rights to
// the nodes, as the rule gives access to the user at the seat alone.
#pragma once

#include <string>
#include <string_view>

// One sentence without a final stop; program is the one to run as root
// ("qelvaro", "qelvaro-cli").
std::string AccessAdvice(std::string_view program);
