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

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders) {
    TrustedKeys trusted;
    trusted.folders = folders;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            // A link to a regular file counts as one; folders and the like are no key files.
            if (std::error_code ignored; entry->is_regular_file(ignored)) files.push_back(entry->path());
        }
        if (error && error != std::errc::no_such_file_or_directory) {
            trusted.problems.push_back(folder + ": " + error.message());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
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
            const auto same = std::find_if(trusted.keys.begin(), trusted.keys.end(), [&](const TrustedKey& known) {
                return known.key.keyId == key.value->keyId;
            });
            if (same == trusted.keys.end()) {
                trusted.keys.push_back({*key.value, path.string()});
            } else if (same->key.key != key.value->key) {
                trusted.problems.push_back(path.string() + ": another key with the id " +
                                           MinisignKeyIdText(key.value->keyId) + " of " + same->file + ", skipped");
            }
        }
    }
    return trusted;
}
