// A process that has ended, as a begun history row would have named it
// (ThisProcess of a child that has exited and been reaped).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "UpgradeRuns.h"

namespace qelvaro_test {

inline std::string EndedProcess() {
    int pipes[2];
    if (::pipe(pipes) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string self = ThisProcess();
        (void)!::write(pipes[1], self.data(), self.size());
        ::_exit(0);
    }
    ::close(pipes[1]);
    char text[256] = {};
    const ssize_t got = ::read(pipes[0], text, sizeof text - 1);
    ::close(pipes[0]);
    ::waitpid(child, nullptr, 0);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace qelvaro_test
