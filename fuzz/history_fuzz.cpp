// The upgrade history's reader: the input is the file's text. It is read
// once whole and once in two pieces split where its first byte says; both
// readings must agree, as the reader's pieces are whatever read() returned.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "UpgradeHistory.h"

namespace {

HistoryReading Read(std::string_view text, std::size_t split) {
    static const HistoryFilter filter{"A1", ParseHistoryDate("2026-12-17T00:00:00Z")};
    HistoryParser parser("history.jsonl", filter);
    parser.Add(text.substr(0, split));
    parser.Add(text.substr(split));
    return parser.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HistoryReading whole = Read(text, text.size());
    const HistoryReading pieces = Read(text, size ? data[0] * size / 256 : 0);
    if (whole.warnings != pieces.warnings || whole.entries.size() != pieces.entries.size()) std::abort();
    for (std::size_t i = 0; i < whole.entries.size(); ++i)
        if (!(whole.entries[i].record == pieces.entries[i].record) || whole.entries[i].line != pieces.entries[i].line)
            std::abort();
    return 0;
}
