// The command line of qelvaro-cli.
#pragma once

#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    enum class Command { List, Upgrade, Help, Version, History, Station };
    Command command = Command::Help;
    bool json = false;
    std::string index = "0";  // the "Index:" box's text: digits only
    int waitSeconds = 10;
    // After a success, how long the headset's restart is waited for; 0
    // (--no-verify): not at all.
    int verifySeconds = 30;
    std::string consoleFile;  // empty: the library's console texts are dropped
    // history: the records of this moment or later (--since DATE).
    std::optional<QDateTime> since;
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
};

// Nullopt with error set on a usage error.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kCliUsage;
extern const char* const kCliHelp;
