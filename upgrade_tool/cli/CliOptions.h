// What the options of qelvaro-cli's command line set, as its verbs read it.
#pragma once

#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

#include "BenchSlots.h"

struct CliOptions {
    bool json = false;
    std::string index = "0";  // the "Index:" box's text: digits only
    int waitSeconds = 10;
    // After a success, how long the headset's restart is waited for; 0
    // (--no-verify): not at all.
    int verifySeconds = 30;
    std::string consoleFile;  // empty: the library's console texts are dropped
    // history: the records of this moment or later (--since DATE), before
    // that one (--until DATE), of that outcome and of that lot; the newest
    // limit (0: all); as CSV; the counts instead; or the older removed.
    std::optional<QDateTime> since;
    std::optional<QDateTime> until;
    std::string outcome;
    std::size_t limit = 0;
    bool csv = false;
    bool stats = false;
    std::optional<QDateTime> pruneBefore;
    // station: the lot or work order its records are tagged with;
    // history: the records of that lot.
    std::string lot;
    // The headset to upgrade among several (empty: any), or all of them.
    std::string serial;
    std::string port;
    bool all = false;
    // When a signed image announces its version: send it to a headset that
    // already has it, or that has a newer one.
    bool reinstall = false;
    bool allowOlder = false;
    // station: it ends after this many headsets were handled; 0: when stopped.
    int count = 0;
    // station: the bench's slots (--slot), the files that list more
    // (--slots, read as the station starts), and whether headsets off the
    // slots are left alone (--only-slots).
    BenchSlots bench;
    std::vector<std::string> slotFiles;
    // station, upgrade --all: headsets upgraded at once (--parallel); 0: the
    // verb's default.
    int parallel = 0;
};
