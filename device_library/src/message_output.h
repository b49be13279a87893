// The library's two text outputs.
#pragma once

// Texts the upgrade tool must see (results, failures, progress): adds a line
// feed, then goes to the debug output, the status channel and standard output.
void status_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Diagnostics: standard output only, as formatted (no line feed added).
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
