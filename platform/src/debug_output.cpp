/*
 * Writes debug text as lines to standard error while an environment variable is set. Both entry
 * points return early when output is off or the text is null; the wide one encodes to the locale's
 * code set before the shared line writer runs.
 */
#include "platform/win32_debug.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unistd.h>

#include "iconv_text.h"

namespace {

// Presence is what counts: an empty value turns output on too.
bool DebugOutputWanted() { return std::getenv("QELVARO_DEBUG") != nullptr; }

// One write per call, so lines of different threads do not interleave;
// trailing line feeds fold into one.
void WriteLine(std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        // After a short write the loop goes on with the rest: 6 of 10 bytes written leaves 4.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!DebugOutputWanted() || text == nullptr) return;
    WriteLine(text);
}

void OutputDebugStringW(LPCWSTR text) {
    if (!DebugOutputWanted() || text == nullptr) return;
    auto bytes = platform::EncodeWide(text, platform::LocaleCodeSet(), platform::Unrepresentable::Substitute, "?");
    WriteLine(bytes ? *bytes : std::string("?"));
}
