/*
 * Looks up a uid with getpwuid_r; a failed call and a missing entry both give nullopt.
 */
#include "UserName.h"

#include <pwd.h>

#include <vector>

std::optional<std::string> UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return std::nullopt;
}
