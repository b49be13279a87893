/*
 * Turns slot assignments, given as one PORT=LABEL argument, as lines of text or as a file, into
 * the port-to-label map of a BenchSlots, and words a port for messages from that map.
 * ReadSlotsFile hands its text to AddSlotLines, which like AddSlot only splits its input and
 * leaves checking and storing to Add. Clashes are therefore found across arguments and files that
 * fill the same BenchSlots. The first problem ends a call with false and error set, while slots
 * stored before it stay in the map.
 */
#include "BenchSlots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "FileDescriptor.h"
#include "TerminalText.h"

namespace {

constexpr std::size_t kMaxText = 32;
constexpr off_t kMaxFile = 64 * 1024;

// A USB device's kernel name: "1-3", "2-1.4.2".
bool PortLike(const std::string& port) {
    // The cast keeps bytes above 0x7f from reaching isdigit as negative values, which it does not
    // accept.
    return !port.empty() && port.size() <= kMaxText && std::isdigit(static_cast<unsigned char>(port[0])) &&
           std::all_of(port.begin(), port.end(),
                       [](unsigned char c) { return std::isdigit(c) || c == '-' || c == '.'; });
}

// What the person reads at the bench: printable ASCII without blanks.
bool LabelLike(const std::string& label) {
    return !label.empty() && label.size() <= kMaxText &&
           std::all_of(label.begin(), label.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
}

bool Add(const std::string& port, const std::string& label, BenchSlots& bench, std::string& error) {
    if (!PortLike(port)) {
        error = "\"" + EscapedForTerminal(port) + "\" is no USB port (as list shows them, e.g. 1-3 or 2-1.4)";
        return false;
    }
    if (!LabelLike(label)) {
        // The port has passed PortLike by now, so it goes into messages unescaped; the refused
        // label is not repeated.
        error = "the slot of port " + port + " needs a label of 1 to 32 printable characters without blanks";
        return false;
    }
    // A port given twice is refused even when both labels are the same.
    if (bench.labels.count(port)) {
        error = "port " + port + " is given two slots (" + bench.labels[port] + " and " + label + ")";
        return false;
    }
    // The map is keyed by port, so a label already in use is found only by going through the
    // entries.
    for (const auto& [other, known] : bench.labels)
        if (known == label) {
            error = "slot " + label + " is given to two ports (" + other + " and " + port + ")";
            return false;
        }
    bench.labels[port] = label;
    return true;
}

}  // namespace

std::string BenchSlots::Where(const std::string& port) const {
    if (labels.empty() || port.empty()) return {};
    const auto slot = labels.find(port);
    return slot == labels.end() ? "port " + port : "slot " + slot->second;
}

bool AddSlot(const std::string& slot, BenchSlots& bench, std::string& error) {
    // The first '=' splits, so "1-3=A=B" gives port 1-3 the label "A=B".
    const std::size_t eq = slot.find('=');
    if (eq == std::string::npos) {
        error = "--slot takes PORT=LABEL (e.g. 1-3=A), not \"" + EscapedForTerminal(slot) + "\"";
        return false;
    }
    return Add(slot.substr(0, eq), slot.substr(eq + 1), bench, error);
}

bool AddSlotLines(const std::string& text, const std::string& origin, BenchSlots& bench, std::string& error) {
    std::size_t from = 0;
    // Skipped lines count too, so the number in an error matches the line in the file.
    for (int number = 1; from < text.size(); ++number) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        // A '#' cuts even inside a word: "1-3 A#1" gives label "A", though AddSlot would keep
        // "A#1".
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::replace(line.begin(), line.end(), '\t', ' ');
        // A CRLF file leaves '\r' at the end, which LabelLike would refuse as part of the label.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::size_t gap = line.find(' ', first);
        const std::size_t second = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
        // For "1-3  A", first is 0, gap 3, second 5 and after npos; substr then clamps the length
        // to the line's end.
        const std::size_t after = second == std::string::npos ? second : line.find(' ', second);
        const bool extra = after != std::string::npos && line.find_first_not_of(' ', after) != std::string::npos;
        std::string problem;
        if (second == std::string::npos || extra)
            problem = "a line takes PORT LABEL (e.g. 1-3 A)";
        else
            Add(line.substr(first, gap - first), line.substr(second, after - second), bench, problem);
        if (!problem.empty()) {
            error = origin + ", line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    return true;
}

bool ReadSlotsFile(const std::string& path, BenchSlots& bench, std::string& error) {
    const std::string name = EscapedForTerminal(path);
    // No FIFO or device is waited on: opened without blocking, then checked.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        error = "the slots file " + name + " cannot be read: " + std::strerror(errno);
        return false;
    }
    // Checked on the open descriptor, so what is checked is what is read; the size limit also
    // bounds the buffer below.
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxFile) {
        error = "the slots file " + name + " is no regular file of at most 64 KiB";
        return false;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat would otherwise leave zero bytes at the end of the text.
    text.resize(got);
    return AddSlotLines(text, "the slots file " + name, bench, error);
}
