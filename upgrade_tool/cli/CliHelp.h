// The usage and the help of qelvaro-cli, written from the verb table and
// the option table.
#pragma once

#include <string>

// "usage: qelvaro-cli list [--json]\n ...": every verb's line(s), then
// --help and --version.
std::string CliUsage();
// What --help writes after the usage: the verbs, the options, the exit
// statuses and examples.
std::string CliHelp();

struct Verb;
// What "qelvaro-cli VERB --help" writes: that verb's usage and text, its
// options one line each, and its exit statuses.
std::string CliVerbHelp(const Verb& verb);
