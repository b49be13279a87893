#include "UpgradeRuns.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "FileDescriptor.h"
#include "HistoryDatabase.h"

namespace {

// At most size bytes of a /proc file, read without following a link or
// waiting; empty when it cannot be read.
std::string SmallProcFile(const std::string& path, std::size_t size = 1024) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) return {};
    std::string text(size, '\0');
    const ssize_t got = ::read(fd.Get(), text.data(), text.size());
    if (got <= 0) return {};
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::string BootId() {
    std::string id = SmallProcFile("/proc/sys/kernel/random/boot_id", 64);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The 22nd field of /proc/<pid>/stat, after the command name in brackets
// (which may itself hold spaces and brackets); empty when not running: a
// process that has ended but is not yet reaped (state Z or X) is gone.
std::string StartTime(const std::string& pid) {
    const std::string stat = SmallProcFile("/proc/" + pid + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::size_t at = nameEnd + 1;
    for (int field = 3; field <= 22; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) return {};
        const std::size_t end = stat.find(' ', at);
        if (field == 3 && (stat[at] == 'Z' || stat[at] == 'X')) return {};
        if (field == 22) return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
    }
    return {};
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string NewRunId() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string id;
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    return id;
}

std::string ThisProcess() {
    const std::string pid = std::to_string(::getpid());
    const std::string boot = BootId();
    const std::string start = StartTime(pid);
    if (boot.empty() || start.empty()) return {};
    return boot + "/" + pid + "/" + start;
}

bool ProcessRunning(const std::string& process) {
    const std::size_t first = process.find('/');
    const std::size_t second = first == std::string::npos ? first : process.find('/', first + 1);
    if (second == std::string::npos) return false;
    const std::string pid = process.substr(first + 1, second - first - 1);
    // The pid names a /proc path: digits only, whatever the file held.
    if (!AllDigits(pid) || !AllDigits(process.substr(second + 1))) return false;
    return process.substr(0, first) == BootId() && StartTime(pid) == process.substr(second + 1);
}

std::string BegunRunState(const HistoryRecord& begun, const std::string& thisHost) {
    const bool underWay = begun.host == thisHost && ProcessRunning(begun.process);
    return underWay ? kUnderWayOutcome : kInterruptedOutcome;
}

std::optional<HistoryRecord> InterruptedLastUpgradeIn(const std::filesystem::path& file, const Headset& headset) {
    // The headset's own rows alone, through the serial's index.
    std::optional<HistoryRecord> last = LastHistoryRecord(file, headset.serial, headset.port);
    if (!last || last->outcome != kInterruptedOutcome) return std::nullopt;
    return last;
}

std::optional<HistoryRecord> InterruptedLastUpgrade(const Headset& headset) {
    return InterruptedLastUpgradeIn(HistoryFilePath(), headset);
}

QJsonObject InterruptedRunJson(const HistoryRecord& record) {
    return QJsonObject{{"time", QString::fromStdString(record.time)},
                       {"progress", record.progress.value_or(0)},
                       {"program", QString::fromStdString(record.program)},
                       {"image", QString::fromStdString(record.image)}};
}

std::string InterruptedRunText(const HistoryRecord& record) {
    return "its last upgrade was interrupted at " + std::to_string(record.progress.value_or(0)) + " % (" + record.time +
           (record.program.empty() ? "" : ", by the " + record.program) + ")";
}
