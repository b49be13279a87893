/*
 * Keeps at most one open history record for a session and passes copies of it to the writer. Open
 * fills in what is known before the download, Progressed writes begun rows while data goes out,
 * and Close writes the final row with the verdict. Without an open record, Progressed and Close
 * write nothing and return nullopt.
 */
#include "UpgradeRecorder.h"

#include "UpgradeRuns.h"

UpgradeRecorder::UpgradeRecorder(std::string program, std::string lot, Writer writer)
    : program_(std::move(program)), lot_(std::move(lot)), writer_(std::move(writer)) {}

void UpgradeRecorder::Open(const Headset& headset, const std::string& id, const ImageFacts& image,
                           EventLoop::Clock::time_point now) {
    // Comes before the early return: otherwise the verdict of an upgrade that is not recorded
    // would close the previous record.
    record_.reset();
    begunAt_ = -1;
    if (program_.empty() || image.decision == ImageFacts::Decision::Missing) return;
    HistoryRecord record = NewHistoryRecord(program_);
    record.product = headset.product;
    record.serial = headset.serial;
    record.id = id;
    record.port = headset.port;
    record.versionBefore = headset.VersionText();
    record.image = image.fileName;
    record.imageSize = static_cast<std::uint64_t>(image.size);
    record.imageSha256 = image.sha256;
    record.signature = image.signer;
    record.signatureKey = image.signerKey;
    // One id for each Open. The begun rows and the final row are copies of this record, so they
    // share it.
    record.run = NewRunId();
    record.lot = lot_;
    record_ = std::move(record);
    opened_ = now;
}

std::optional<std::string> UpgradeRecorder::Progressed(int percent) {
    if (!record_ || percent <= 0) return std::nullopt;
    // After a first row at 3 %, 12 % writes nothing and 13 % writes the next row, from which the
    // following 10 are counted.
    if (begunAt_ >= 0 && percent < begunAt_ + 10) return std::nullopt;
    // Set before the write, so a row that fails is not tried again until 10 % later.
    begunAt_ = percent;
    // Works on a copy, so that the begun outcome and progress do not reach the record Close
    // writes.
    HistoryRecord begun = *record_;
    begun.outcome = kBegunOutcome;
    begun.progress = percent;
    begun.process = ThisProcess();
    return writer_(begun);
}

std::optional<std::string> UpgradeRecorder::Close(const Outcome& verdict, std::optional<std::uint16_t> versionAfter,
                                                  EventLoop::Clock::time_point now) {
    if (!record_) return std::nullopt;
    // Empties record_ before writing: a second Close writes nothing, and a failed write is
    // reported but not repeated.
    HistoryRecord record = *std::exchange(record_, std::nullopt);
    record.outcome = OutcomeName(verdict.kind);
    record.libraryMessage = verdict.libraryMessage;
    if (versionAfter) record.versionAfter = VersionText(*versionAfter);
    // Counted from Open, the image check, so it includes the restart check when one ran.
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - opened_).count();
    return writer_(record);
}
