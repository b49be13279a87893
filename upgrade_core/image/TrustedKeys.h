// The minisign public keys a firmware image may be signed with: every
// regular file in the key folders (any name) holding one minisign public
// key. Installed by the administrator in /etc/qelvaro/keys/, or shipped in
// the program folder's keys/ folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "MinisignFormat.h"

struct TrustedKey {
    MinisignPublicKey key;
    std::string file;  // where it was read
};

struct TrustedKeys {
    std::vector<std::string> folders;  // where keys were looked for
    std::vector<TrustedKey> keys;      // one per key id, in the folders' order, then by file name
    // Files and folders that were skipped, one line each naming the path
    // and why, for the log ("/etc/qelvaro/keys/old.pub: not a minisign
    // public key (line 2 is not base64 of 42 bytes)", "...: larger than
    // 4096 bytes, not a key file").
    // A folder that does not exist is no problem.
    std::vector<std::string> problems;

    bool Empty() const { return keys.empty(); }
    // The folders as one text for people: "/etc/qelvaro/keys/ or /usr/lib/qelvaro/keys/".
    std::string FoldersText() const;
};

// /etc/qelvaro/keys/ and programFolder's keys/ (the program folder as
// GetExeFolder gives it, in UTF-8).
std::vector<std::string> DefaultKeyFolders(const std::string& programFolder);

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders);

// A small regular file read whole (the key files and the signatures):
// contents, or the problem without the path ("no such file", "larger than
// 4096 bytes", "not a regular file", the system's error text).
struct SmallFile {
    bool missing = false;  // nothing by that name
    std::optional<std::string> contents;
    std::string problem;
};
SmallFile ReadSmallFile(const std::string& path, std::size_t largest);
