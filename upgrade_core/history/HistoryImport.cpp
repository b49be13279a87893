/*
 * Moves the lines of the older history files into database rows, then puts those files out of the
 * way. ImportOldHistory feeds each file piece by piece to a parser that writes rows as it goes,
 * and FinishOldHistoryImport renames and reports. The OldHistoryImport value carries counts, file
 * names and notices from one to the other. The caller's commit belongs between the two, since a
 * rollback would not undo a rename.
 */
#include "HistoryImport.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "FileDescriptor.h"
#include "HistoryRows.h"
#include "StateFolder.h"
#include "UpgradeHistory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// "1 342": a count as people read it.
std::string Grouped(std::uint64_t number) {
    std::string digits = std::to_string(number);
    // Works from the right, so an insertion does not move the places still to come: 1234567 gets a
    // space at 4, then at 1, and reads "1 234 567".
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, " ");
    return digits;
}

}  // namespace

// The link itself is looked at, so a dangling one counts as there too.
bool OldHistoryThere(int folder) {
    struct stat status {};
    for (const char* name : {kOldHistoryOlderName, kOldHistoryName})
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return false;
}

OldHistoryImport ImportOldHistory(int folder, const fs::path& folderPath, sqlite3* db) {
    OldHistoryImport import;
    // Older file first, so that a run begun in it and ended in the newer one meets its begun row.
    // The other way round the verdict's row would stand first, and the begun line with the start
    // time would change nothing.
    for (const char* name : {kOldHistoryOlderName, kOldHistoryName}) {
        std::string refusal;
        const FileDescriptor fd(OpenStateFile(folder, folderPath / name, O_RDONLY, "the history", refusal));
        if (!fd.Valid()) {
            if (!refusal.empty())
                import.notices.push_back(refusal + "; it is not imported");
            else if (errno != ENOENT)
                import.notices.push_back("cannot read " + PathText(folderPath / name) + ": " + std::strerror(errno) +
                                         "; it is not imported");
            continue;
        }
        HistoryParser parser = OldHistoryRowParser(db, name, import);
        std::string chunk(kChunk, '\0');
        bool whole = true;
        for (;;) {
            const ssize_t got = ::read(fd.Get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                import.notices.push_back("cannot read " + PathText(folderPath / name) +
                                         " whole: " + std::strerror(errno) +
                                         "; what was read is imported, and the file kept as it is");
                // Keeps the file out of import.files, so that FinishOldHistoryImport does not
                // rename it.
                whole = false;
            }
            if (got <= 0) break;
            parser.Add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
        import.damaged += parser.Finish().warnings.size();
        if (import.result != SQLITE_OK) return import;
        if (whole) import.files.push_back(name);
    }
    return import;
}

void FinishOldHistoryImport(int folder, const fs::path& database, const OldHistoryImport& import) {
    const char* program = program_invocation_short_name;
    std::string from;
    for (const std::string& name : import.files) {
        from += (from.empty() ? "" : " and ") + name;
        // The old file is kept: under a name nothing reads again.
        std::string kept = name + ".imported";
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of being overwritten. The
        // names tried end in ".imported", then ".imported.2" up to ".imported.99"; after that, or
        // on another error, this file keeps its name.
        for (int more = 2; ::renameat2(folder, name.c_str(), folder, kept.c_str(), RENAME_NOREPLACE) != 0; ++more) {
            if (errno != EEXIST || more > 99) {
                std::fprintf(stderr, "%s: cannot rename %s to %s: %s; remove it, it is imported\n", program,
                             name.c_str(), kept.c_str(), std::strerror(errno));
                break;
            }
            kept = name + ".imported." + std::to_string(more);
        }
    }
    if (!from.empty())
        std::fprintf(stderr, "%s: imported %s %s from %s into %s\n", program, Grouped(import.records).c_str(),
                     import.records == 1 ? "record" : "records", from.c_str(), database.filename().c_str());
    if (import.damaged > 0)
        std::fprintf(stderr, "%s: %s damaged %s skipped in the import\n", program, Grouped(import.damaged).c_str(),
                     import.damaged == 1 ? "line was" : "lines were");
    for (const std::string& notice : import.notices) std::fprintf(stderr, "%s: %s\n", program, notice.c_str());
}
