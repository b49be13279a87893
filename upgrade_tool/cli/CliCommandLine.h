// qelvaro-cli's command line, read with the verb table and the option table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CliOptions.h"

struct Verb;

struct CommandLine {
    // The command's own --help (-h, help) and --version, or one of its verbs.
    enum class Ask { Help, Version, Verb };
    Ask ask = Ask::Help;
    const Verb* verb = nullptr;  // Ask::Verb, and Ask::Help after a verb: its entry in the verb table
    CliOptions options;          // those read before a --help, too
};

// Nullopt with error set on a usage error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error);
