// A test program that runs from a program folder of its own, as the
// upgrade tool does: the first start copies the test program and the real
// device library into a fresh temporary folder and starts that copy, so
// that the dialog reads its configuration file and binds the library from
// there. Tests write the configuration with WriteConfiguration().
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qelvaro_test {

// The folder the running test program lives in, ending with '/'.
inline std::filesystem::path OwnFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Call first in main(): returns in the staged copy, never in the original.
inline void RunFromOwnFolder(char** argv) {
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
