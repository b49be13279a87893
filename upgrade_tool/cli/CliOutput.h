// Where qelvaro-cli writes. Standard output is its own descriptor, set
// aside at start, so that the library's console texts (on descriptor 1)
// never reach it. A failed write (a closed pipe, a full disk) is ignored:
// output never ends an upgrade.
//
// Three forms: a terminal gets a progress line updated in place; anything
// else gets plain lines without control characters; --json gets JSON Lines,
// one object per line with an "event" key, and nothing else on standard
// output.
#pragma once

#include <QJsonObject>
#include <string>

class CliOutput {
public:
    enum class Form { Terminal, Plain, Json };

    CliOutput(int outFd, bool json);
    Form form() const { return form_; }

    // A line for people (not in JSON Lines).
    void Line(const std::string& text);
    // One JSON Lines object, and one event: the object with its "event" key
    // (only in JSON Lines).
    void Object(const QJsonObject& object);
    void Event(const char* event, QJsonObject fields);
    // The one line that comes with a non-zero status: standard error, or an
    // "error" event in JSON Lines.
    void Error(int code, const std::string& message);
    // A line on standard error in every form.
    void Notice(const std::string& text);

    // The upgrade's progress: percent never goes down; seconds since the
    // upgrade request. Ends the in-place line before any other output.
    void Progress(int percent, double seconds);

private:
    void EndProgressLine();

    int outFd_;
    Form form_;
    int shownPercent_ = -1;
    int shownSecond_ = -1;
    bool progressLineOpen_ = false;
};

// Writes all of text to fd, giving up on the first failure.
void WriteAll(int fd, const std::string& text);
