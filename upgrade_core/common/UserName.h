// A user's name from the password database, to name an owner to people.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Nullopt when the database has no entry for uid.
std::optional<std::string> UserName(uid_t uid);
