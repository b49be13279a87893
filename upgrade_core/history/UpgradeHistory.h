// The upgrade history: one row a run in an SQLite database in the user's
// state folder ($XDG_STATE_HOME/qelvaro/history.db, HistoryDatabase.h),
// written by the window, the command and the station's workers alike and
// read by `qelvaro-cli history`. This header holds the record, its fields
// (the database's columns and the JSON keys alike) and the reading of the
// JSON Lines file the history was kept in before, which is imported once.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
    // "lock-busy", ...), or "begun" while a run has no verdict (UpgradeRuns.h).
    std::string outcome;
    std::string libraryMessage;  // the library's last message
    std::int64_t durationMs = 0;
    // The key that verified the signature, whole: its minisign .pub file's
    // second line (the base64 of "Ed", the key id and the Ed25519 key);
    // empty when none did (unsigned, unchecked, refused before, or a
    // record written before it was kept).
    std::string signatureKey;
    // The run's key: 32 random hexadecimal digits; empty in records kept
    // before runs were paired.
    std::string run;
    // While a run is begun (outcome "begun", once data has gone to the
    // headset, updated every 10 %): the percent reached, and the process
    // writing it ("<boot id>/<pid>/<start time>", see UpgradeRuns.h),
    // which tells a run under way from an interrupted one.
    std::optional<int> progress;
    std::string process;
    // The lot or work order a station was given (station --lot); empty: none.
    std::string lot;

    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

// A field of the record: its name (the database's column, the JSON key and
// the CSV header's word) and where it is kept. Texts that are empty, an
// unset version_after and an unset progress are left out of the JSON.
using HistoryMember =
    std::variant<std::string HistoryRecord::*, std::optional<std::string> HistoryRecord::*,
                 std::uint64_t HistoryRecord::*, std::int64_t HistoryRecord::*, std::optional<int> HistoryRecord::*>;
struct HistoryField {
    const char* name;
    HistoryMember member;
    bool omittedWhenEmpty = false;  // a text left out of the JSON while empty
};
// Every field, in the order of the CSV's columns.
extern const std::vector<HistoryField> kHistoryFields;

// A field's value as text (a number in decimal; unset: empty), as CSV shows it.
std::string HistoryFieldText(const HistoryRecord& record, const HistoryField& field);

// A record with time (now), host, user (the effective user's name) and
// program filled in; the caller fills the rest.
HistoryRecord NewHistoryRecord(const std::string& program);
// This machine's host name, as records keep it.
std::string HostName();

// The record as its JSON object (kHistoryFields' names as keys), and back:
// nullopt when a key is missing or of another type, or the time is not ISO
// 8601.
QJsonObject HistoryJson(const HistoryRecord& record);
std::optional<HistoryRecord> HistoryRecordFromJson(const QJsonObject& object);

// Which records a reading keeps. Empty texts: any; since: records of that
// moment or later; until: records before that moment; outcome: the name a
// reading shows (also "interrupted" and "under-way"); limit: only the
// newest that many (0: all).
struct HistoryFilter {
    std::string serial;
    std::optional<QDateTime> since;
    std::optional<QDateTime> until;
    std::string outcome;
    std::string lot;
    std::size_t limit = 0;
};

struct HistoryReading {
    // Oldest first, a run's begun record told as "interrupted" or
    // "under-way" (UpgradeRuns.h).
    std::vector<HistoryRecord> records;
    bool missing = false;  // there is no history: nothing has been recorded yet
    std::string error;     // the history exists but could not be read, or is refused: why
};

// A date for HistoryFilter, as ISO 8601: "2026-12-16" (midnight),
// "2026-12-16T10:00:00" (local time without an offset), with "Z" or an
// offset ("+01:00"). Nullopt when it is none of these. dayEnd: a date alone
// is the end of that day (the next midnight), as --until reads it.
std::optional<QDateTime> ParseHistoryDate(const std::string& text, bool dayEnd = false);

// The moment as the database keeps it: "2026-12-16T10:00:00Z".
std::string HistoryTimeText(const QDateTime& moment);

// The SHA-256 of a file's whole content, read with pread from its start (the
// descriptor's offset is left as it is), in lower-case hexadecimal; nullopt
// with errno set when it cannot be read.
std::optional<std::string> FileSha256(int fd);

// The JSON Lines file the history was kept in before (history.jsonl, and
// its older file history.jsonl.1): one record a line, a run's begun
// records before its final one.
struct HistoryLine {
    HistoryRecord record;
    std::string line;  // the record as stored, without its '\n'
};
struct HistoryLines {
    std::vector<HistoryLine> lines;  // in the file's order
    // One per line skipped ("history.jsonl line 7 is damaged and skipped").
    std::vector<std::string> warnings;
};

// A line longer than this is damaged.
inline constexpr std::size_t kHistoryLineLimit = 64 * 1024;

// Reads such a file's text, given in pieces as it is read: name is the
// file's name in the warnings. A line that is not a JSON object of a record
// (or is longer than kHistoryLineLimit) is skipped with a warning; a blank
// line is skipped without one. With sink, each line read goes to it at
// once instead of into the result, so that a file of any size is read in
// little memory.
class HistoryParser {
public:
    using Sink = std::function<void(HistoryLine&&)>;
    explicit HistoryParser(std::string name, Sink sink = {});
    void Add(std::string_view text);
    // The last line, when the text does not end with '\n', and the result.
    HistoryLines Finish();

private:
    void EndLine();

    std::string name_;
    Sink sink_;
    HistoryLines reading_;
    std::string line_;
    bool overlong_ = false;
    long lineNumber_ = 1;
};
