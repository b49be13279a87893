/*
 * Formats the library's texts. Status texts are built in a stack buffer and then sent to three
 * outputs, progress takes that same path, and diagnostics go straight to standard output.
 */
#include "message_output.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32_debug.h"
#include "status_channel.h"

namespace {
constexpr std::size_t STATUS_BUFFER_SIZE = 256;
}

void status_printf(const char* format, ...) {
    char buffer[STATUS_BUFFER_SIZE];
    std::memset(buffer, 0, STATUS_BUFFER_SIZE - 1);
    buffer[STATUS_BUFFER_SIZE - 1] = '\0';

    // Leave room for the added line feed and the NUL: a longer text is cut.
    va_list args;
    va_start(args, format);
    // Given 255 as its size, this stores at most 254 characters and a NUL, so the line feed lands
    // at index 254 at the latest and the final NUL at 255.
    std::vsnprintf(buffer, STATUS_BUFFER_SIZE - 1, format, args);
    va_end(args);
    const std::size_t length = std::strlen(buffer);
    buffer[length] = '\n';
    buffer[length + 1] = '\0';

    OutputDebugStringA(buffer);
    write_status_channel(buffer);
    std::printf("%s", buffer);
}

void status_progress(float percent) {
    char text[64];
    // Writes no NUL itself, so the last byte is held back for it; 12.5 becomes "12.50".
    const std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, percent, std::chars_format::fixed, 2);
    *end.ptr = '\0';
    status_printf("%s", text);
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
