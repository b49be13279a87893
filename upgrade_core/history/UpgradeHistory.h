// The upgrade history: one JSON object per line (JSON Lines) for each
// upgrade tried, in the user's state folder ($XDG_STATE_HOME/qelvaro/
// history.jsonl), written by the window and the command alike and read by
// `qelvaro-cli history`. The file only grows, up to kHistoryFileLimit: each
// record is one write of its whole line under an exclusive lock, so that
// programs recording at once never mix their lines, and a line a crash left
// half written stays alone on its line, skipped by the reader with a
// warning. A record that would take the file past the limit first moves it
// aside, as the one older file (history.jsonl.1, replacing the one before),
// and starts a new file: the history keeps at most two files' worth.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One upgrade tried. Every text is UTF-8; versions and outcomes are the
// caller's words, stored as they are.
struct HistoryRecord {
    std::string time;     // UTC, ISO 8601 to the second: "2026-12-16T10:00:00Z"
    std::string host;     // the machine's host name
    std::string user;     // the user the program ran as
    std::string program;  // "window", "command" or "station"
    std::string product;  // the headset's product string
    std::string serial;
    std::string id;  // "1a2b:3c4d"
    std::string port;
    std::string versionBefore;                // as the headset reported it before the upgrade
    std::optional<std::string> versionAfter;  // only when checked after the headset's restart
    std::string image;                        // the firmware image's file name
    std::uint64_t imageSize = 0;
    std::string imageSha256;  // lower-case hexadecimal
    std::string signature;    // the key id, or "unsigned"
    // The verdict's OutcomeName ("successful", "refused", "up-to-date",
    // "lock-busy", ...), or "begun" in a run's begun records (UpgradeRuns.h).
    std::string outcome;
    std::string libraryMessage;  // the library's last message
    std::int64_t durationMs = 0;
    // The key that verified the signature, whole: its minisign .pub file's
    // second line (the base64 of "Ed", the key id and the Ed25519 key);
    // empty when none did (unsigned, unchecked, refused before, or a
    // record written before it was kept).
    std::string signatureKey;
    // Pairs an upgrade's begun records with its final one: 32 random
    // hexadecimal digits; empty in records kept before runs were paired.
    std::string run;
    // Only in a begun record (outcome "begun", written once data has gone
    // to the headset and again every 10 %): the percent reached, and the
    // process writing it ("<boot id>/<pid>/<start time>", see UpgradeRuns.h),
    // which tells a run under way from an interrupted one.
    std::optional<int> progress;
    std::string process;

    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

// A record with time (now), host, user (the effective user's name) and
// program filled in; the caller fills the rest.
HistoryRecord NewHistoryRecord(const std::string& program);
// This machine's host name, as records keep it.
std::string HostName();

// The record as its JSON object (snake_case keys: time, host, user, program,
// product, serial, id, port, version_before, version_after (only when set),
// image, image_size, image_sha256, signature, signature_key (only when
// set), outcome, library_message, duration_ms, and run, progress and
// process only when set), and back: nullopt when a
// key is missing or of another type, or the time is not ISO 8601.
QJsonObject HistoryJson(const HistoryRecord& record);
std::optional<HistoryRecord> HistoryRecordFromJson(const QJsonObject& object);

// $XDG_STATE_HOME/qelvaro/history.jsonl (by default
// ~/.local/state/qelvaro/history.jsonl), in StateFolder() (StateFolder.h:
// root's own when the environment names a user's); empty when neither
// XDG_STATE_HOME nor HOME names a folder.
std::filesystem::path HistoryFilePath();

// The older file beside a history file: "<file>.1".
std::filesystem::path OlderHistoryFilePath(const std::filesystem::path& file);

// A history file is moved aside before a record would take it past this.
inline constexpr std::uintmax_t kHistoryFileLimit = 4 * 1024 * 1024;

// Appends the record as one line to the file (by default HistoryFilePath()),
// making its folder (0700, with missing parents) and the file (0600) when
// missing, and syncs it to the disk; a full file is moved aside first
// (renamed over the older file, whatever that name holds: nothing there is
// followed or opened). Its folder and the file are opened by
// the state folder's rules (StateFolder.h): in a state folder of the
// user's own, through no link, a regular file only. Nullopt on success, else
// why not ("cannot write the upgrade history <path>: <reason>", or the
// refusal: "<path> is a link: the history is not written through links;
// remove it"). Never throws.
std::optional<std::string> AppendHistory(const HistoryRecord& record);
std::optional<std::string> AppendHistory(const std::filesystem::path& file, const HistoryRecord& record);

// Which records a reading keeps. Empty serial: any; since: records of that
// moment or later.
struct HistoryFilter {
    std::string serial;
    std::optional<QDateTime> since;
};

struct HistoryEntry {
    HistoryRecord record;
    std::string line;  // the record as stored, without its '\n'
};

struct HistoryReading {
    std::vector<HistoryEntry> entries;  // in the file's order: oldest first
    // One per line skipped ("history.jsonl line 7 is damaged and skipped").
    std::vector<std::string> warnings;
    bool missing = false;  // there is no file: nothing has been recorded yet
    std::string error;     // the file exists but could not be read, or is refused: why
};

// A line longer than this is damaged.
inline constexpr std::size_t kHistoryLineLimit = 64 * 1024;

// The records of the file that pass the filter, those of its older file
// first (OlderHistoryFilePath), each run's begun records folded into one
// (FoldRuns, UpgradeRuns.h), each file opened by the same rules as the file
// is written by (never through a link, never waiting on a FIFO: either file
// refused is the reading's error); missing only when neither is there. A line that is not a JSON
// object of a record (or is longer than kHistoryLineLimit) is skipped with
// a warning; a blank line is skipped without one.
HistoryReading ReadHistory(const std::filesystem::path& file, const HistoryFilter& filter = {});

// The same for text in memory, given in pieces as it is read: name is the
// file's name in the warnings.
class HistoryParser {
public:
    HistoryParser(std::string name, HistoryFilter filter);
    void Add(std::string_view text);
    // The last line, when the text does not end with '\n', and the result.
    HistoryReading Finish();

private:
    void EndLine();

    std::string name_;
    HistoryFilter filter_;
    HistoryReading reading_;
    std::string line_;
    bool overlong_ = false;
    long lineNumber_ = 1;
};

// A date for HistoryFilter::since, as ISO 8601: "2026-12-16" (midnight),
// "2026-12-16T10:00:00" (local time without an offset), with "Z" or an
// offset ("+01:00"). Nullopt when it is none of these.
std::optional<QDateTime> ParseHistoryDate(const std::string& text);

// The SHA-256 of a file's whole content, read with pread from its start (the
// descriptor's offset is left as it is), in lower-case hexadecimal; nullopt
// with errno set when it cannot be read.
std::optional<std::string> FileSha256(int fd);
