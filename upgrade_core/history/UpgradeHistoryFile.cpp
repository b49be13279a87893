// The upgrade history's file: where it is, appending a record under the
// file's lock, reading it back, and the image's checksum.
#include <fcntl.h>
#include <pwd.h>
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

std::string EffectiveUser() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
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

std::optional<std::string> AppendHistory(const fs::path& file, const HistoryRecord& record) {
    if (file.empty()) return "no upgrade history file: neither XDG_STATE_HOME nor HOME is set";
    try {
        const std::string line = QJsonDocument(HistoryJson(record)).toJson(QJsonDocument::Compact).toStdString();
        std::string refusal;
        const FileDescriptor folder(OpenStateFolder(file.parent_path(), kWhat, true, refusal));
        if (!folder.Valid()) return refusal.empty() ? Problem("cannot make the folder of", file) : refusal;
        const FileDescriptor fd(OpenStateFile(folder.Get(), file, O_RDWR | O_APPEND | O_CREAT, kWhat, refusal));
        if (!fd.Valid()) return refusal.empty() ? Problem("cannot open", file) : refusal;
        if (LockFile(fd.Get(), LOCK_EX) != 0) return Problem("cannot lock", file);
        if (!AppendLine(fd.Get(), line)) return Problem("cannot write", file);
        return std::nullopt;  // and the lock goes with the descriptor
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
    int fd = -1;
    {
        const FileDescriptor folder(OpenStateFolder(file.parent_path(), kWhat, false, refusal));
        if (folder.Valid()) fd = OpenStateFile(folder.Get(), file, O_RDONLY, kWhat, refusal);
    }
    if (fd < 0) {
        if (!refusal.empty())
            reading.error = refusal;
        else if (errno == ENOENT)
            reading.missing = true;
        else
            reading.error = Problem("cannot read", file);
        return reading;
    }
    // Shared: no record is read while it is being written.
    LockFile(fd, LOCK_SH);
    HistoryParser parser(file.filename().string(), filter);
    std::string chunk(kChunk, '\0');
    std::string error;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = Problem("cannot read", file);
        if (got <= 0) break;
        parser.Add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    reading = parser.Finish();
    reading.entries = FoldRuns(std::move(reading.entries), HostName());
    reading.error = error;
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
