// Texts both commands write.
#pragma once

#include <QJsonObject>
#include <string>

#include "Utf8Text.h"

// "SIGINT", "SIGTERM", "SIGHUP": a termination signal as the user knows it.
std::string SignalName(int signal);

// The error line of a headset that cannot be opened, for the reason
// Headset::Reason gives, with advice for where the user is (AtTheSeat).
std::string NoAccessMessage(const std::string& reason);

// A table's column: "-" for an empty text, so that each line has every column.
std::string TextColumn(const std::string& text);

struct LoadedLibrary;
// Why the device library cannot serve, as the error line; empty when it can.
std::string LibraryProblem(const LoadedLibrary& library);

struct ImageFacts;
// The image's fields of a JSON event: file, size, sha256, signer, announced
// (null when unsigned) and accepted (it would be sent).
QJsonObject ImageFactsJson(const ImageFacts& image);
