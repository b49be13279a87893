#include "run_beside.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace headset_sim {

int run_beside(const std::vector<std::string>& command, const std::string& console_file) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        if (!console_file.empty()) {
            const int fd = open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
        }
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "murtela-headset-sim: cannot start %s\n", argv[0]);
        _exit(127);
    }
    // Only an interrupted wait is tried again: any other failure (ECHILD when
    // SIGCHLD is ignored and the child was reaped by the system) would repeat
    // for ever.
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        std::fprintf(stderr, "murtela-headset-sim: cannot learn how %s ended: %s\n", argv[0], std::strerror(errno));
        return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool verify_image(const Headset& headset, const std::string& image_path) {
    std::ifstream file(image_path, std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> received = headset.image();
    const bool same_bytes =
        received.size() >= expected.size() && std::equal(expected.begin(), expected.end(), received.begin());
    const bool zero_padding =
        same_bytes && std::all_of(received.begin() + expected.size(), received.end(), [](uint8_t b) { return b == 0; });
    const bool ok = !expected.empty() && same_bytes && zero_padding && received.size() - expected.size() < 63;
    std::fprintf(stderr, "Headset received %zu bytes in %zu data reports for an image of %zu bytes: %s\n",
                 received.size(), received.size() / 63, expected.size(), ok ? "byte for byte" : "MISMATCH");
    return ok;
}

}  // namespace headset_sim
