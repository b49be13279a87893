// The lines between the station and its workers, both ways: the input is
// what one side wrote, read in pieces as the other reads it (the first
// byte says how long each piece is). Every line is parsed as a worker's
// line, as the station's settings and as a notice; a line taken as an
// event or as settings is written again and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "WorkerLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineSplitter splitter;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        for (const std::string& line : splitter.Add(bytes.substr(at, piece))) {
            if (line.size() > kWorkerLineLimit) std::abort();
            (void)ParseNoticeLine(line);
            const auto settings = ParseSettingsLine(line);
            if (const auto* given = std::get_if<WorkerSettings>(&settings)) {
                const std::string again = SettingsLine(*given);
                const auto read = ParseSettingsLine(std::string_view(again).substr(0, again.size() - 1));
                const auto* back = std::get_if<WorkerSettings>(&read);
                if (!back || back->port != given->port || back->serial != given->serial ||
                    back->identity != given->identity || back->options.verifyTimeout != given->options.verifyTimeout ||
                    back->options.lot != given->options.lot || back->options.program != given->options.program)
                    std::abort();
            }
            const auto report = ParseWorkerLine(line);
            if (!report || report->kind != WorkerReport::Kind::Event) continue;
            const std::string again = WorkerLine(report->event, report->restartWatched);
            if (again.empty() || again.back() != '\n') std::abort();
            const auto read = ParseWorkerLine(std::string_view(again).substr(0, again.size() - 1));
            if (!read || read->event.kind != report->event.kind ||
                read->event.outcome.kind != report->event.outcome.kind ||
                read->event.percent != report->event.percent ||
                read->event.image.decision != report->event.image.decision)
                std::abort();
        }
    }
    return 0;
}
