// The library's two text outputs.
#pragma once

// Texts the upgrade tool must see (results, failures, progress): adds a line
// feed, then goes to the debug output, the status channel and standard output.
void status_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The download's progress as status_printf("%0.2f") writes it, but always
// with a '.': the status channel and the console are read by programs,
// whatever the user's locale (the tool sets it from the environment).
void status_progress(float percent);

// Diagnostics: standard output only, as formatted (no line feed added).
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
