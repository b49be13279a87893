/*
 * Prints debug texts to standard error, testing the environment switch anew on each call and
 * ignoring null texts.
 */
#include "debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only the variable's presence counts, so a value of 0 also turns the output on.
bool debug_output_enabled() { return std::getenv("QELVARO_DEBUG") != nullptr; }

}  // namespace

void OutputDebugStringA(const char* text) {
    if (!debug_output_enabled() || text == nullptr) return;
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') --length;
    // The precision cuts off the trailing line feeds without changing the caller's text.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
}

void OutputDebugStringW(const wchar_t* text) {
    if (!debug_output_enabled() || text == nullptr) return;
    std::size_t length = std::wcslen(text);
    while (length > 0 && text[length - 1] == L'\n') --length;
    std::fprintf(stderr, "%.*ls\n", static_cast<int>(length), text);
}
