// A test program that runs from a program folder of its own, as the
// upgrade tool does: the first start copies the test program and the real
// device library into a fresh temporary folder and starts that copy, so
// that the dialog reads its configuration file and binds the library from
// there. Tests write the configuration with WriteConfiguration().
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qelvaro_test {

// The folder the running test program lives in, ending with '/'.
inline std::filesystem::path OwnFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Makes the staged copy run as `user` (when started as root): the folder
// becomes the user's, and its home and runtime folder.
inline void BecomeUser(const char* user, const std::filesystem::path& folder) {
    const passwd* account = ::getpwnam(user);
    if (!account) {
        std::fprintf(stderr, "no user \"%s\": scripts/setup creates it\n", user);
        ::_exit(127);
    }
    const std::filesystem::path runtime = folder / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    for (const auto& path : {folder, runtime}) {
        if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) ::_exit(127);
    }
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0) ::_exit(127);
}

// Call first in main(): returns in the staged copy, never in the original.
// With `user`, a copy started by root runs as that user, from a folder the
// user owns (as root, every file opens; the user meets the real rights).
inline void RunFromOwnFolder(char** argv, const char* user = nullptr) {
    namespace fs = std::filesystem;
    if (std::getenv("QELVARO_OWN_FOLDER")) return;
    char pattern[] = "/tmp/qelvaro_program_XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::copy_file(self, folder / self.filename());
    fs::copy_file(fs::path(std::getenv("QELVARO_BIN_DIR")) / "libMurtelaHID.so", folder / "libMurtelaHID.so");
    ::setenv("QELVARO_OWN_FOLDER", folder.c_str(), 1);
    const std::string exe = (folder / self.filename()).string();
    // The copy's exit removes nothing: the parent waits and cleans up.
    const pid_t child = ::fork();
    if (child == 0) {
        if (user && ::geteuid() == 0) {
            ::chmod(folder.c_str(), 0755);
            BecomeUser(user, folder);
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
        }
        ::execv(exe.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(folder);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

inline void WriteConfiguration(const std::string& vid, const std::string& pid) {
    std::ofstream(OwnFolder() / "QelvaroConfig.ini") << "[hidConnect]\nvid=" << vid << "\npid=" << pid << "\n";
}

inline void RemoveConfiguration() { std::filesystem::remove(OwnFolder() / "QelvaroConfig.ini"); }

}  // namespace qelvaro_test
