/*
 * Turns space-separated hex bytes into a report, stopping at 64 bytes or 255 characters. Bytes
 * after the last one parsed keep the caller's values.
 */
#include "ReportText.h"

namespace {

constexpr std::size_t kWorkCopy = 255;
constexpr int kReportSize = 64;

int HexValue(unsigned char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

int ParseReportText(const std::wstring& text, uint8_t report[64], ReportTextError* error) {
    const std::size_t n = text.size() < kWorkCopy ? text.size() : kWorkCopy;
    int produced = 0;
    int token = 0, digits = 0;
    // Ends a token: "1a 5" stores 0x1a, then 0x05. Repeated spaces store nothing, as digits is 0.
    auto flush = [&] {
        if (digits == 0) return;
        report[produced++] = static_cast<uint8_t>(token);
        token = digits = 0;
    };
    for (std::size_t k = 0; k < n && produced < kReportSize; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k] & 0xFF);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            if (++digits > 2) {
                if (error) *error = {};
                return -1;
            }
            token = token * 16 + HexValue(c);
        } else if (c == ' ') {
            flush();
        } else {
            if (error) *error = {static_cast<int>(k), c};
            return -1;
        }
    }
    // The last token may have no space after it, so it is stored here.
    if (produced < kReportSize) flush();
    return 0;
}
