#include "TrustedKeys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    // Without blocking: a FIFO by that name must not hold the program up.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        SmallFile file;
        file.missing = errno == ENOENT;
        file.problem = file.missing ? "no such file" : std::strerror(errno);
        return file;
    }
    return ReadSmallFile(fd.Get(), largest);
}

SmallFile ReadSmallFile(int fd, std::size_t largest) {
    SmallFile file;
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
// its walk (a link followed) found it; it is not read.
std::string NoKeyFile(const OpenedRoot& entry) {
    if (entry.state == OpenedRoot::State::Missing) return "a link to nothing";
    if (!entry.Opened()) return std::strerror(entry.error);
    if (entry.IsFolder()) return "a folder";
    return "not a regular file";
}

// Whether the key folder or key file opened may give keys: one that another
// user can change is noted, and as root it gives none.
bool MayGiveKeys(TrustedKeys& trusted, const char* what, const OpenedRoot& opened) {
    const std::optional<UntrustedRoot> root = UntrustedRootOf(what, opened);
    if (!root) return true;
    trusted.untrusted.push_back(*root);
    if (!RefusesUntrustedRoots()) return true;
    trusted.problems.push_back(root->Description() + ", so no key from it is trusted (run \"" + root->fault.fix +
                               "\")");
    return false;
}

// The names in the folder read through its descriptor, sorted; the problem
// when it cannot be listed.
std::vector<std::string> Listing(const FileDescriptor& folder, std::string& problem) {
    std::vector<std::string> names;
    const int fd = ::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        problem = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) problem = std::strerror(errno);
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// The keys of one folder's entries, read from the descriptors checked.
void LoadFolder(TrustedKeys& trusted, std::vector<TrustedKey>& loaded, const std::string& folder) {
    const OpenedRoot opened = OpenTrustRoot(folder, ::geteuid());
    if (!MayGiveKeys(trusted, "the key folder", opened)) return;
    if (opened.state == OpenedRoot::State::Missing) {
        // No folder is no key; a link by its name to nothing was meant as one.
        if (opened.missingBehindLink) trusted.problems.push_back(folder + ": a link to nothing");
        return;
    }
    const FileDescriptor listed = opened.OpenForReading();
    if (!opened.Opened() || !listed.Valid()) {
        const int error = opened.Opened() ? (opened.IsFolder() ? errno : ENOTDIR) : opened.error;
        trusted.problems.push_back(folder + ": " + std::strerror(error));
        return;
    }
    std::string problem;
    const std::vector<std::string> names = Listing(listed, problem);
    if (!problem.empty()) trusted.problems.push_back(folder + ": " + problem);
    for (const std::string& name : names) {
        // A link to a regular file counts as one; anything else is named unread.
        const OpenedRoot entry = OpenTrustRootIn(opened, name, ::geteuid());
        if (!entry.IsRegularFile()) {
            trusted.problems.push_back(entry.path + ": " + NoKeyFile(entry) + ", not a key file");
            continue;
        }
        if (!MayGiveKeys(trusted, "the key file", entry)) continue;
        const FileDescriptor fd = entry.OpenForReading();
        const SmallFile file =
            fd.Valid() ? ReadSmallFile(fd.Get(), kLargestMinisignFile) : SmallFile{false, {}, std::strerror(errno)};
        if (!file.contents) {
            trusted.problems.push_back(entry.path + ": " + file.problem + ", not a key file");
            continue;
        }
        const Parsed<MinisignPublicKey> key = ParseMinisignPublicKey(*file.contents);
        if (!key.value) {
            trusted.problems.push_back(entry.path + ": not a minisign public key (" + key.problem + ")");
            continue;
        }
        loaded.push_back({*key.value, entry.path});
    }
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
    for (const std::string& folder : folders) LoadFolder(trusted, loaded, folder);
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
