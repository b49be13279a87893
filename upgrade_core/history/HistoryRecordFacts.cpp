// What a new record is filled with from this machine, and an image's checksum.
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <vector>

#include "UpgradeHistory.h"
#include "UserName.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// A user id without a name is recorded as its number.
std::string EffectiveUser() { return UserName(::geteuid()).value_or(std::to_string(::geteuid())); }

}  // namespace

std::string HostName() {
    // gethostname may leave a cut name without its end; the zeroed last byte, never offered to it,
    // ends the string.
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

// Reads by pread at its own offset, so the descriptor's position stays where the caller had it. A
// failed read gives nullopt, never the checksum of a part.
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
