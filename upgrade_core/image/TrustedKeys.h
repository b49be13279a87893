// The minisign public keys a firmware image may be signed with: every
// regular file in the key folders (any name) holding one minisign public
// key. Installed by the administrator in /etc/qelvaro/keys/, or shipped in
// the program folder's keys/ folder.
//
// Anything in a key folder means that keys are meant: once a folder holds
// a file, or cannot be read, images must be signed by a key that loads. A
// file that does not load is a problem, named, and never turns the check
// off; only key folders that do not exist, or are empty, mean that no key
// is installed.
//
// A key folder or key file that another user can change (TrustRoots.h) is
// named in untrusted; as root it is also a problem, and no key from it is
// trusted. Each is opened once and checked and read through its
// descriptor: the folder listed with fdopendir, each file walked on from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "MinisignFormat.h"
#include "TrustRoots.h"

struct TrustedKey {
    MinisignPublicKey key;
    std::string file;  // where it was read
};

// One key id that two or more files give with different keys: none of
// them is trusted.
struct KeyIdClash {
    MinisignKeyId keyId{};
    std::vector<std::string> files;  // every file with that id, in the order they were read

    std::string FilesText() const;    // "A and B", "A, B and C"
    std::string NoneTrusted() const;  // "neither is trusted", "none is trusted"
};

struct TrustedKeys {
    std::vector<std::string> folders;  // where keys were looked for
    std::vector<TrustedKey> keys;      // one per key id, in the folders' order, then by file name
    // Files and folders that were skipped, one line each naming the path
    // and why, for the log ("/etc/qelvaro/keys/old.pub: not a minisign
    // public key (line 2 is not base64 of 42 bytes)", "...: larger than
    // 4096 bytes, not a key file", "/etc/qelvaro/keys/: Permission
    // denied"), then a line for each clash ("A and B give the key id
    // 6287A53A74B5E125 with different keys: neither is trusted").
    // A folder that does not exist is no problem.
    std::vector<std::string> problems;
    std::vector<KeyIdClash> clashes;
    // Key folders and key files that another user can change, in the order met.
    std::vector<UntrustedRoot> untrusted;

    bool Empty() const { return keys.empty(); }
    // A key loaded, or something in a key folder did not load: only an
    // image signed by a key that loads may be used.
    bool SignaturesRequired() const { return !keys.empty() || !problems.empty(); }
    // The clash of this key id, or null.
    const KeyIdClash* ClashOf(const MinisignKeyId& id) const;
    // The folders as one text for people: "/etc/qelvaro/keys/ or /usr/lib/qelvaro/keys/".
    std::string FoldersText() const;
};

// /etc/qelvaro/keys/ and programFolder's keys/ (the program folder as
// GetExeFolder gives it, in UTF-8).
std::vector<std::string> DefaultKeyFolders(const std::string& programFolder);

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders);

// A problem as the faces tell it, with what it means for the images:
// "trusted keys: <problem>; only an image signed by a key that loads is sent".
std::string KeyProblemText(const std::string& problem);

// A small regular file read whole (the key files and the signatures):
// contents, or the problem without the path ("no such file", "larger than
// 4096 bytes", "not a regular file", the system's error text).
struct SmallFile {
    bool missing = false;  // nothing by that name
    std::optional<std::string> contents;
    std::string problem;
};
SmallFile ReadSmallFile(const std::string& path, std::size_t largest);
// The same from a descriptor already opened.
SmallFile ReadSmallFile(int fd, std::size_t largest);
