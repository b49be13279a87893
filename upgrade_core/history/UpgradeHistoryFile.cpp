// The upgrade history's file: where it is, appending a record under the
// file's lock, reading it back, and the image's checksum.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"
#include "StateFolder.h"
#include "UpgradeHistory.h"
#include "UpgradeRuns.h"
#include "UserName.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr const char* kWhat = "the history";

int LockFile(int fd, int operation) {
    int result;
    do result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

std::string Problem(const char* what, const fs::path& file) {
    return std::string(what) + " the upgrade history " + PathText(file) + ": " + std::strerror(errno);
}

// Appends line, which holds no '\n', as one write under the held lock: after
// a '\n' when the file's last line is not ended (a crash left it half
// written), so that the half line stays alone on its line. fd is open for
// reading too, to see that last byte.
bool AppendLine(int fd, std::string line) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    char last = '\n';
    if (status.st_size > 0 && ::pread(fd, &last, 1, status.st_size - 1) != 1) return false;
    if (last != '\n') line.insert(line.begin(), '\n');
    line += '\n';
    ssize_t written;
    do written = ::write(fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written < 0) return false;
    if (static_cast<std::size_t>(written) != line.size()) {
        errno = ENOSPC;  // the rest did not fit: the next append ends the half line
        return false;
    }
    return ::fdatasync(fd) == 0;
}

std::string EffectiveUser() { return UserName(::geteuid()).value_or(std::to_string(::geteuid())); }

// Whether the name file in folder is the file of this status.
bool NamedBy(int folder, const fs::path& file, const struct stat& status) {
    struct stat named {};
    return ::fstatat(folder, file.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == status.st_dev && named.st_ino == status.st_ino;
}

// A rename between an open and its lock is met a few times at most.
constexpr int kAttempts = 3;

// Reads the whole of fd into parser; an error as Problem() tells it, or empty.
std::string ReadAll(int fd, const fs::path& file, HistoryParser& parser) {
    std::string chunk(kChunk, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Problem("cannot read", file);
        if (got == 0) return {};
        parser.Add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

// The records of one file opened for reading (fd: -1 when missing), added
// to reading.
void ReadFileInto(const FileDescriptor& fd, const fs::path& file, const HistoryFilter& filter,
                  HistoryReading& reading) {
    if (!fd.Valid()) return;
    HistoryParser parser(file.filename().string(), filter);
    const std::string error = ReadAll(fd.Get(), file, parser);
    HistoryReading read = parser.Finish();
    for (HistoryEntry& entry : read.entries) reading.entries.push_back(std::move(entry));
    for (std::string& warning : read.warnings) reading.warnings.push_back(std::move(warning));
    if (reading.error.empty()) reading.error = error;
}

}  // namespace

std::string HostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

HistoryRecord NewHistoryRecord(const std::string& program) {
    HistoryRecord record;
    record.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    record.host = HostName();
    record.user = EffectiveUser();
    record.program = program;
    return record;
}

fs::path HistoryFilePath() {
    const fs::path folder = StateFolder();
    return folder.empty() ? folder : folder / "history.jsonl";
}

std::optional<std::string> AppendHistory(const HistoryRecord& record) {
    return AppendHistory(HistoryFilePath(), record);
}

fs::path OlderHistoryFilePath(const fs::path& file) { return fs::path(file.string() + ".1"); }

std::optional<std::string> AppendHistory(const fs::path& file, const HistoryRecord& record) {
    if (file.empty()) return "no upgrade history file: neither XDG_STATE_HOME nor HOME is set";
    try {
        const std::string line = QJsonDocument(HistoryJson(record)).toJson(QJsonDocument::Compact).toStdString();
        std::string refusal;
        const FileDescriptor folder(OpenStateFolder(file.parent_path(), kWhat, true, refusal));
        if (!folder.Valid()) return refusal.empty() ? Problem("cannot make the folder of", file) : refusal;
        for (int attempt = 0;; ++attempt) {
            const FileDescriptor fd(OpenStateFile(folder.Get(), file, O_RDWR | O_APPEND | O_CREAT, kWhat, refusal));
            if (!fd.Valid()) return refusal.empty() ? Problem("cannot open", file) : refusal;
            if (LockFile(fd.Get(), LOCK_EX) != 0) return Problem("cannot lock", file);
            // Another program may have moved the file aside while this one
            // waited for its lock: the record goes into the file now named.
            struct stat status {};
            if (::fstat(fd.Get(), &status) != 0) return Problem("cannot look at", file);
            if (!NamedBy(folder.Get(), file, status) && attempt < kAttempts) continue;
            if (status.st_size > 0 &&
                static_cast<std::uintmax_t>(status.st_size) + line.size() + 1 > kHistoryFileLimit &&
                attempt < kAttempts) {
                // Full: it becomes the older file, replacing the one before
                // (whatever holds that name, which is never followed), and a
                // new file takes the record.
                const fs::path older = OlderHistoryFilePath(file);
                if (::renameat(folder.Get(), file.filename().c_str(), folder.Get(), older.filename().c_str()) != 0)
                    return "cannot move the full upgrade history " + PathText(file) + " to " + PathText(older) + ": " +
                           std::strerror(errno) + "; remove " + PathText(older);
                continue;
            }
            if (!AppendLine(fd.Get(), line)) return Problem("cannot write", file);
            return std::nullopt;  // and the lock goes with the descriptor
        }
    } catch (const std::exception& error) {
        return "cannot write the upgrade history " + PathText(file) + ": " + error.what();
    }
}

HistoryReading ReadHistory(const fs::path& file, const HistoryFilter& filter) {
    HistoryReading reading;
    if (file.empty()) {
        reading.error = "no upgrade history file: neither XDG_STATE_HOME nor HOME is set";
        return reading;
    }
    std::string refusal;
    const FileDescriptor folder(OpenStateFolder(file.parent_path(), kWhat, false, refusal));
    // Opens one of the files by the rules it is written by: its descriptor,
    // or an invalid one, missing (ENOENT) or with reading.error set.
    const auto open = [&](const fs::path& path) {
        FileDescriptor fd(OpenStateFile(folder.Get(), path, O_RDONLY, kWhat, refusal));
        if (!fd.Valid() && reading.error.empty() && (!refusal.empty() || errno != ENOENT))
            reading.error = refusal.empty() ? Problem("cannot read", path) : refusal;
        return fd;
    };
    if (!folder.Valid()) {
        if (!refusal.empty())
            reading.error = refusal;
        else if (errno == ENOENT)
            reading.missing = true;
        else
            reading.error = Problem("cannot read", file);
        return reading;
    }
    // The file's shared lock, held while both are read, keeps a writer from
    // moving it aside meanwhile: no record is read twice or missed, and none
    // while it is being written.
    FileDescriptor current;
    for (int attempt = 0; attempt <= kAttempts; ++attempt) {
        current = open(file);
        if (!current.Valid()) break;
        LockFile(current.Get(), LOCK_SH);
        struct stat status {};
        if (::fstat(current.Get(), &status) == 0 && NamedBy(folder.Get(), file, status)) break;
    }
    const fs::path olderPath = OlderHistoryFilePath(file);
    const FileDescriptor older = reading.error.empty() ? open(olderPath) : FileDescriptor();
    if (!reading.error.empty()) return reading;
    reading.missing = !current.Valid() && !older.Valid();
    ReadFileInto(older, olderPath, filter, reading);
    ReadFileInto(current, file, filter, reading);
    // A run's begun records may be in the older file and its end in the file.
    reading.entries = FoldRuns(std::move(reading.entries), HostName());
    return reading;
}

std::optional<std::string> FileSha256(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(kChunk);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        hash.addData(QByteArrayView(chunk.data(), got));
        at += got;
    }
    return hash.result().toHex().toStdString();
}
