// The event log: AddLogLine stamps a message with the local date and time,
// "%d/%d/%d %02d:%02d:%02d : " + message, and hands the line to the log
// sink. Safe on several threads at once (no shared time buffer).
//
// Where lines go: to the sink the dialog installs (its hidden IDC_LOG list)
// and, when QELVARO_DEBUG is set, to standard error, with their control
// characters escaped (EscapedForTerminal). Nothing else reads them.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// Composes one line; an empty message composes none (empty result).
std::wstring FormatLogLine(const std::wstring& message, std::time_t when);

void AddLogLine(std::wstring message);

// A problem the user must learn of although the dialog shows nothing: one
// event-log line, and the message on standard error, escaped (once, also
// with QELVARO_DEBUG set).
void ReportProblem(const std::wstring& message);

// A problem as ReportProblem tells it, and also in the console log (the
// library's standard output, which the program captures), escaped.
void ReportEverywhere(const std::string& line);

// A line on standard error alone, with its control characters escaped (the
// dialog's log shows its lines as they are); the line end that closes it
// stays one.
void WriteToStandardError(std::wstring line);

// Receives every composed line, on the thread that logged it. Pass an empty
// function to remove it.
void SetLogSink(std::function<void(const std::wstring&)> sink);
