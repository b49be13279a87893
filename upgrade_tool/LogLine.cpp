/*
 * Stamps messages with local time and passes them to one process-wide sink, with standard error
 * and standard output as further outlets. ReportEverywhere builds on ReportProblem, which builds
 * on AddLogLine. The sink is shared state, touched only under its mutex.
 */
#include "LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "TerminalText.h"
#include "Utf8Text.h"

namespace {

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

// Callers hold SinkMutex while they use the reference.
std::function<void(const std::wstring&)>& Sink() {
    static std::function<void(const std::wstring&)> sink;
    return sink;
}

}  // namespace

// Trailing line ends go before the escaping, which would otherwise see them as control characters.
void WriteToStandardError(std::wstring line) {
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    std::fprintf(stderr, "%ls\n", Wide(EscapedForTerminal(Utf8(line))).c_str());
}

std::wstring FormatLogLine(const std::wstring& message, std::time_t when) {
    if (message.empty()) return {};
    std::tm local{};
    localtime_r(&when, &local);  // the thread's own buffer
    wchar_t prefix[64];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 2024/3.
    std::swprintf(prefix, 64, L"%d/%d/%d %02d:%02d:%02d : ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return prefix + message;
}

void AddLogLine(std::wstring message) {
    const std::wstring line = FormatLogLine(message, std::time(nullptr));
    if (line.empty()) return;
    if (std::getenv("QELVARO_DEBUG")) WriteToStandardError(line);
    // Called outside the lock: the dialog's sink hands the line to the UI
    // thread and waits, and the UI thread may be logging at that moment.
    std::function<void(const std::wstring&)> sink;
    {
        std::lock_guard lock(SinkMutex());
        // The copy stays callable even if SetLogSink replaces the original meanwhile.
        sink = Sink();
    }
    if (sink) sink(line);
}

void ReportProblem(const std::wstring& message) {
    // With the variable set, AddLogLine prints the stamped line itself.
    if (!std::getenv("QELVARO_DEBUG")) WriteToStandardError(message);
    AddLogLine(message);
}

void ReportEverywhere(const std::string& line) {
    ReportProblem(Wide(line));
    std::printf("%s\n", EscapedForTerminal(line).c_str());
    // Standard output may be a pipe or file, where lines would otherwise wait in the buffer.
    std::fflush(stdout);
}

void SetLogSink(std::function<void(const std::wstring&)> sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}
