#include "TrustedKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

std::string TrustedKeys::FoldersText() const {
    std::string text;
    for (const std::string& folder : folders) {
        if (!text.empty()) text += " or ";
        text += folder;
    }
    return text;
}

std::vector<std::string> DefaultKeyFolders(const std::string& programFolder) {
    std::string programKeys = programFolder;
    if (!programKeys.empty() && programKeys.back() != '/') programKeys += '/';
    return {"/etc/qelvaro/keys/", programKeys + "keys/"};
}

SmallFile ReadSmallFile(const std::string& path, std::size_t largest) {
    SmallFile file;
    // Without blocking: a FIFO by that name must not hold the program up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        file.missing = errno == ENOENT;
        file.problem = file.missing ? "no such file" : std::strerror(errno);
        return file;
    }
    struct stat status {};
    std::string contents;
    if (::fstat(fd, &status) != 0) {
        file.problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        file.problem = "not a regular file";
    } else {
        // One byte more than allowed tells a file that grew past the limit.
        contents.resize(largest + 1);
        std::size_t got = 0;
        while (got < contents.size()) {
            const ssize_t n = ::pread(fd, contents.data() + got, contents.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.problem = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        contents.resize(got);
        if (file.problem.empty() && got > largest) {
            file.problem = "larger than " + std::to_string(largest) + " bytes";
        } else if (file.problem.empty()) {
            file.contents = std::move(contents);
        }
    }
    ::close(fd);
    return file;
}

namespace {

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// Why an entry of a key folder that is no regular file is no key file, as
// its status (a link followed) says; it is not opened.
std::string NoKeyFile(const std::filesystem::file_status& status, const std::error_code& error) {
    if (status.type() == std::filesystem::file_type::not_found) return "a link to nothing";
    if (error) return error.message();
    if (status.type() == std::filesystem::file_type::directory) return "a folder";
    return "not a regular file";
}

// Whether the key folder or key file at path may give keys: one that another
// user can change is noted, and as root it gives none.
bool MayGiveKeys(TrustedKeys& trusted, const char* what, const std::string& path) {
    const std::optional<UntrustedRoot> root = UntrustedRootOf(what, path);
    if (!root) return true;
    trusted.untrusted.push_back(*root);
    if (!RefusesUntrustedRoots()) return true;
    trusted.problems.push_back(root->Description() + ", so no key from it is trusted (run \"" + root->fault.fix +
                               "\")");
    return false;
}

}  // namespace

std::string KeyIdClash::FilesText() const { return Listed(files); }

std::string KeyIdClash::NoneTrusted() const { return files.size() == 2 ? "neither is trusted" : "none is trusted"; }

const KeyIdClash* TrustedKeys::ClashOf(const MinisignKeyId& id) const {
    const auto clash =
        std::find_if(clashes.begin(), clashes.end(), [&](const KeyIdClash& known) { return known.keyId == id; });
    return clash == clashes.end() ? nullptr : &*clash;
}

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders) {
    TrustedKeys trusted;
    trusted.folders = folders;
    std::vector<TrustedKey> loaded;  // every key file that loads, in order
    for (const std::string& folder : folders) {
        if (!MayGiveKeys(trusted, "the key folder", folder)) continue;
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            files.push_back(entry->path());
        }
        if (error == std::errc::no_such_file_or_directory) {
            // No folder is no key; a link by its name to nothing was meant as one.
            std::string name = folder;
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            if (std::error_code ignored; std::filesystem::is_symlink(name, ignored)) {
                trusted.problems.push_back(folder + ": a link to nothing");
            }
        } else if (error) {
            trusted.problems.push_back(folder + ": " + error.message());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            // A link to a regular file counts as one; anything else is named unopened.
            std::error_code statusError;
            const std::filesystem::file_status status = std::filesystem::status(path, statusError);
            if (status.type() != std::filesystem::file_type::regular) {
                trusted.problems.push_back(path.string() + ": " + NoKeyFile(status, statusError) + ", not a key file");
                continue;
            }
            if (!MayGiveKeys(trusted, "the key file", path.string())) continue;
            const SmallFile file = ReadSmallFile(path.string(), kLargestMinisignFile);
            if (!file.contents) {
                trusted.problems.push_back(path.string() + ": " + file.problem + ", not a key file");
                continue;
            }
            const Parsed<MinisignPublicKey> key = ParseMinisignPublicKey(*file.contents);
            if (!key.value) {
                trusted.problems.push_back(path.string() + ": not a minisign public key (" + key.problem + ")");
                continue;
            }
            loaded.push_back({*key.value, path.string()});
        }
    }
    // One key a key id: files that give an id different keys trust none of them.
    for (const TrustedKey& key : loaded) {
        const auto sameId = [&](const TrustedKey& other) { return other.key.keyId == key.key.keyId; };
        if (std::any_of(trusted.keys.begin(), trusted.keys.end(), sameId) || trusted.ClashOf(key.key.keyId)) continue;
        KeyIdClash clash{key.key.keyId, {}};
        bool differ = false;
        for (const TrustedKey& other : loaded) {
            if (!sameId(other)) continue;
            clash.files.push_back(other.file);
            differ = differ || other.key.key != key.key.key;
        }
        if (!differ) {
            trusted.keys.push_back(key);
            continue;
        }
        trusted.problems.push_back(clash.FilesText() + " give the key id " + MinisignKeyIdText(clash.keyId) +
                                   " with different keys: " + clash.NoneTrusted());
        trusted.clashes.push_back(std::move(clash));
    }
    return trusted;
}

std::string KeyProblemText(const std::string& problem) {
    return "trusted keys: " + problem + "; only an image signed by a key that loads is sent";
}
