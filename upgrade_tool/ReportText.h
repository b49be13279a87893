// The raw report console's text: blank-separated hexadecimal bytes, lower
// case, at most two digits each, into a 64-byte report.
#pragma once

#include <cstdint>
#include <string>

struct ReportTextError {
    int position = -1;  // zero-based position of a character that is not allowed, or -1
    int character = 0;  // that character's 8-bit code (shown to the developer)
};

// 0 on success; -1 on failure, with `error` telling where (position -1 for
// a token of more than two digits). Each character counts by the low 8 bits
// of its code. Texts longer than 255 characters are cut to 255, the size of
// the console's work copy; 64 tokens fill the report and the rest is not
// looked at.
int ParseReportText(const std::wstring& text, uint8_t report[64], ReportTextError* error);
