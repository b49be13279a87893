/*
 * Writes the command's results, progress and errors in the form the constructor settles on. Text
 * for standard output is filtered in Write and ends in WriteControl, which keeps the first failure
 * and writes nothing after it. Progress can leave a terminal line open without a line break; the
 * methods that write lines of their own close it through EndProgressLine before they write.
 * Standard error goes by its own function and does not touch the kept failure.
 */
#include "CliOutput.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CliText.h"
#include "TerminalText.h"

namespace {

constexpr int kBarWidth = 30;

}  // namespace

bool WriteAll(int fd, const std::string& text) {
    // Sets the errno that WriteFailure words as "it is closed".
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    std::size_t done = 0;
    // A write may take part of the text: if 4 of 10 bytes went, the next starts at byte 4. Empty
    // text succeeds without a write.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno. Without EIO here, WriteControl could store a 0 and the
        // failure would be lost.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// --json wins over a terminal. A closed descriptor is no terminal, so it gets Plain.
CliOutput::CliOutput(int outFd, bool json)
    : outFd_(outFd), form_(json ? Form::Json : (::isatty(outFd) ? Form::Terminal : Form::Plain)) {}

void CliOutput::Write(const std::string& text) {
    // The one door of standard output: whatever a face passed, no control
    // character leaves it raw, but the layer's own cursor controls.
    WriteControl(form_ == Form::Json ? JsonWithoutRawControls(text) : WithoutRawControls(text));
}

void CliOutput::WriteControl(const std::string& text) {
    if (writeError_ == 0 && !WriteAll(outFd_, text)) writeError_ = errno;
}

void WriteStandardError(const std::string& text) { WriteAll(STDERR_FILENO, WithoutRawControls(text)); }

std::string CliOutput::WriteFailure() const {
    if (writeError_ == 0) return {};
    return std::string("cannot write to standard output: ") +
           (writeError_ == EBADF ? "it is closed" : std::strerror(writeError_));
}

void CliOutput::Text(const std::string& text) { Write(text); }

CliOutput::Size CliOutput::TerminalSize() const {
    // A number from the environment, when it is one a terminal can have.
    const auto fromEnvironment = [](const char* name, int fallback) {
        const char* text = std::getenv(name);
        // Four digits at most keep atoi in range: "120" is taken, while "-5", "12000" and an empty
        // text give the fallback.
        if (!text || !*text || std::strlen(text) > 4 || std::strspn(text, "0123456789") != std::strlen(text))
            return fallback;
        const int value = std::atoi(text);
        return value > 0 ? value : fallback;
    };
    Size size{fromEnvironment("COLUMNS", 80), fromEnvironment("LINES", 24)};
    winsize window{};
    // Each dimension is replaced on its own, so one the terminal reports as 0 keeps the value from
    // above.
    if (outFd_ >= 0 && ::ioctl(outFd_, TIOCGWINSZ, &window) == 0) {
        if (window.ws_col > 0) size.columns = window.ws_col;
        if (window.ws_row > 0) size.lines = window.ws_row;
    }
    return size;
}

void CliOutput::Line(const std::string& text) {
    if (form_ == Form::Json) return;
    EndProgressLine();
    Write(EscapedForTerminal(text) + "\n");
}

void CliOutput::Row(const std::vector<std::string>& columns) {
    if (form_ == Form::Json) return;
    EndProgressLine();
    std::string row;
    for (std::size_t i = 0; i < columns.size(); ++i) row += (i == 0 ? "" : "\t") + EscapedForTerminal(columns[i]);
    Write(row + "\n");
}

void CliOutput::CsvRow(const std::vector<std::string>& fields) {
    if (form_ == Form::Json) return;
    EndProgressLine();
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Escaped first: a line break in a field is written out, never raw.
        const std::string field = EscapedForTerminal(fields[i]);
        std::string cell = field;
        // Quotes are doubled inside the quoted cell: a"b,c becomes "a""b,c".
        if (field.find_first_of(",\"") != std::string::npos) {
            cell = "\"";
            for (const char c : field) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
            cell += "\"";
        }
        row += (i == 0 ? "" : ",") + cell;
    }
    Write(row);
    // Goes past Write, whose filter lets no raw CR through.
    WriteControl("\r\n");  // the format's own line end
}

void CliOutput::Object(const QJsonObject& object) {
    if (form_ != Form::Json) return;
    // Compact JSON holds no line break of its own, which keeps one object to a line.
    Write(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n");
}

void CliOutput::Event(const char* event, QJsonObject fields) {
    if (std::strcmp(event, "result") == 0) resultTold_ = true;
    // insert replaces an equal key, so the shared fields win over the caller's, and "event", set
    // last, wins over both.
    for (auto at = eventFields_.begin(); at != eventFields_.end(); ++at) fields.insert(at.key(), at.value());
    fields.insert(QStringLiteral("event"), QString::fromUtf8(event));
    Object(fields);
}

void CliOutput::Error(int code, const std::string& message) {
    // Kept unescaped; each way out below does its own escaping.
    lastError_ = message;
    if (form_ == Form::Json) {
        Event("error", {{"code", code}, {"message", QString::fromStdString(message)}});
        return;
    }
    EndProgressLine();
    WriteStandardError("qelvaro-cli: " + EscapedForTerminal(message) + "\n");
}

void CliOutput::Notice(const std::string& text) {
    EndProgressLine();
    WriteStandardError("qelvaro-cli: " + EscapedForTerminal(text) + "\n");
}

// percent must lie in 0 to 100: outside it, one of the bar's two lengths would be negative before
// its cast to size_t.
void CliOutput::Progress(int percent, double seconds) {
    switch (form_) {
        case Form::Json:
            if (percent > shownPercent_) Event("progress", {{"percent", percent}});
            break;
        // From 27 to 45 the loop starts at 27 / 10 * 10 + 10 = 30 and writes 30 and 40. A first
        // call starts at 0.
        case Form::Plain:
            // One line for each ten the percentage has reached, none left out.
            for (int ten = shownPercent_ < 0 ? 0 : shownPercent_ / 10 * 10 + 10; ten <= percent; ten += 10)
                Write(progressLabel_ + "Progress: " + std::to_string(ten) + " %\n");
            break;
        case Form::Terminal: {
            const int second = static_cast<int>(seconds);
            // Redraws when the percentage or the whole second changes, not at each call.
            if (percent == shownPercent_ && second == shownSecond_) return;
            shownSecond_ = second;
            // Rounds down: 50 % fills 15 of 30 and 99 % fills 29, so the bar is full at 100 alone.
            const int filled = percent * kBarWidth / 100;
            std::string line = progressLabel_ + "[" + std::string(static_cast<std::size_t>(filled), '#') +
                               std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
            char number[16];
            std::snprintf(number, sizeof number, "%3d %%", percent);
            line += number;
            line += "  " + ClockText(seconds) + " elapsed";
            // Assumes a steady pace: 30 seconds at 25 % leave 30 * 75 / 25 = 90. At 0 it would
            // divide by zero.
            if (percent > 0 && percent < 100)
                line += ", about " + ClockText(seconds * (100 - percent) / percent) + " left";
            WriteControl("\r");
            Write(line);
            // Erases what a longer previous line left to the right of the new one.
            WriteControl("\x1b[K");
            progressLineOpen_ = true;
            break;
        }
    }
    if (percent > shownPercent_) shownPercent_ = percent;
}

void CliOutput::NewProgress(const std::string& label) {
    EndProgressLine();
    // Escaped here once, since Progress writes the label as it stands.
    progressLabel_ = label.empty() ? std::string() : EscapedForTerminal(label) + ": ";
    // Below 0, so that the next run's 0 % counts as a rise and is told.
    shownPercent_ = -1;
    shownSecond_ = -1;
}

void CliOutput::EndProgressLine() {
    if (!progressLineOpen_) return;
    progressLineOpen_ = false;
    Write("\n");
}

void CliOutput::Redraw(int linesUp, const std::string& lines) {
    if (form_ != Form::Terminal) return;
    EndProgressLine();
    // Counts up from the cursor, so the earlier lines must have ended in a line break. 0 is
    // skipped because terminals take it as 1.
    if (linesUp > 0) WriteControl("\x1b[" + std::to_string(linesUp) + "A\r\x1b[J");
    Write(lines);
}

void CliOutput::NoticeOnce(const std::string& text) {
    // insert says whether the text was new; texts that differ in one character are both told.
    if (noticed_.insert(text).second) Notice(text);
}
