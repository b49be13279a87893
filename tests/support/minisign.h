// Keys and signatures made with Debian's minisign program, as a headset
// maker makes them, for tests of the image check.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace qelvaro_test {

// minisign with these arguments, its standard output dropped; its exit
// status. It runs without the tests' preloads (the test bed, a sanitizer's
// runtime): it is a tool of the test, not a program under test.
inline int Minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("LD_PRELOAD=", 0) != 0) env.push_back(*entry);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A key pair without a password; its id in 16 hexadecimal digits, as the
// programs print it (empty when minisign failed).
struct KeyPair {
    std::filesystem::path pub, sec;
    std::string id;
};

inline KeyPair MakeKeyPair(const std::filesystem::path& folder, const std::string& name) {
    KeyPair pair{folder / (name + ".pub"), folder / (name + ".key"), {}};
    if (Minisign({"-G", "-W", "-f", "-p", pair.pub, "-s", pair.sec}) != 0) return pair;
    const std::string text = ReadText(pair.pub);
    const std::string firstLine = text.substr(0, text.find('\n'));
    pair.id = firstLine.substr(firstLine.rfind(' ') + 1);
    // minisign's comment leaves out the id's leading zeros.
    if (pair.id.size() < 16) pair.id.insert(0, 16 - pair.id.size(), '0');
    return pair;
}

// Signs image as <image>.minisig with the trusted comment; whether minisign did.
inline bool SignImage(const KeyPair& key, const std::filesystem::path& image, const std::string& comment,
                      bool legacy = false) {
    std::vector<std::string> args = {"-S", "-s", key.sec, "-m", image, "-t", comment};
    if (legacy) args.insert(args.begin() + 1, "-l");
    return Minisign(args) == 0;
}

}  // namespace qelvaro_test
