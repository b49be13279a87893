/*
 * Gathers the faults of the files and folders this program relies on. The two single checks look
 * at the program folder before the file in it, and UntrustedProgramRoots collects their results
 * and those of the key folders, keeping one entry for each faulty path. A program folder that is
 * unknown yields no fault of its own.
 */
#include "ProgramRoots.h"

#include <algorithm>

#include "Configuration.h"
#include "DeviceLibrary.h"
#include "ExeFolder.h"
#include "FileName.h"
#include "TrustedKeys.h"

namespace {

std::string ProgramFolderBytes() { return FileNameBytes(GetExeFolder()).value_or(std::string()); }

std::optional<UntrustedRoot> UntrustedProgramFolder() {
    const std::string folder = ProgramFolderBytes();
    return folder.empty() ? std::nullopt : UntrustedRootOf("the program folder", folder);
}

// The program folder's fault first: what lies in it is no better.
std::optional<UntrustedRoot> UntrustedInProgramFolder(const char* what, const std::string& path) {
    if (auto folder = UntrustedProgramFolder()) return folder;
    return path.empty() ? std::nullopt : UntrustedRootOf(what, path);
}

}  // namespace

std::optional<UntrustedRoot> UntrustedConfiguration() {
    return UntrustedInProgramFolder("the configuration", FileNameBytes(ConfigurationFilePath()).value_or(""));
}

std::optional<UntrustedRoot> UntrustedLibrary() {
    return UntrustedInProgramFolder("the device library", DeviceLibraryPath());
}

std::vector<UntrustedRoot> UntrustedProgramRoots(RootsUsed used) {
    std::vector<UntrustedRoot> found;
    const auto add = [&](const std::optional<UntrustedRoot>& root) {
        // A faulty program folder comes back from both the configuration's and the library's check
        // with the same fault path, so only the first is kept.
        const bool told = root && std::any_of(found.begin(), found.end(), [&](const UntrustedRoot& earlier) {
                              return earlier.fault.path == root->fault.path;
                          });
        if (root && !told) found.push_back(*root);
    };
    add(UntrustedConfiguration());
    if (used == RootsUsed::Everything) {
        add(UntrustedLibrary());
        const std::string folder = ProgramFolderBytes();
        // Without a program folder there is no place to look for keys.
        if (!folder.empty())
            for (const UntrustedRoot& keys : LoadTrustedKeys(DefaultKeyFolders(folder)).untrusted) add(keys);
    }
    return found;
}
