// Where qelvaro-cli writes. Standard output is its own descriptor, set
// aside at start, so that the library's console texts (on descriptor 1)
// never reach it. A failed write (a closed pipe, a full disk, a closed
// descriptor) is kept, and nothing more is written there: output never ends
// an upgrade, but the command says at its end that its output is lost.
//
// Three forms: a terminal gets a progress line updated in place; anything
// else gets plain lines without control characters; --json gets JSON Lines,
// one object per line with an "event" key, and nothing else on standard
// output. Outside text in the lines, the rows, the progress labels and the
// lines on standard error has its control characters escaped
// (EscapedForTerminal); JSON has its own escaping. Everything written then
// passes one last door (WithoutRawControls, JsonWithoutRawControls), so
// that no text a face forgot to escape reaches a stream raw: the only
// control characters written are this layer's own cursor controls.
#pragma once

#include <QJsonObject>
#include <set>
#include <string>
#include <vector>

class CliOutput {
public:
    enum class Form { Terminal, Plain, Json };

    // outFd -1: standard output is closed.
    CliOutput(int outFd, bool json);
    Form form() const { return form_; }
    // The command's own standard output (-1: closed).
    int fd() const { return outFd_; }

    // The program's own text (--help, --version), lines as they are.
    void Text(const std::string& text);
    // On a terminal: the last linesUp lines erased, then lines (escaped
    // already) written in their place; nothing in other forms.
    void Redraw(int linesUp, const std::string& lines);

    // A line for people (not in JSON Lines), escaped.
    void Line(const std::string& text);
    // A table's line (not in JSON Lines): the columns, each escaped, with a
    // TAB between them.
    void Row(const std::vector<std::string>& columns);
    // A CSV line (not in JSON Lines): the fields, each escaped, then quoted
    // as RFC 4180 asks (in quotes, its quotes doubled, when it holds a comma
    // or a quote), with a comma between them, ended by CR LF.
    void CsvRow(const std::vector<std::string>& fields);
    // One JSON Lines object, and one event: the object with its "event" key
    // (only in JSON Lines).
    void Object(const QJsonObject& object);
    void Event(const char* event, QJsonObject fields);
    // Fields every later event carries (--all: the headset's serial and port).
    void SetEventFields(QJsonObject fields) { eventFields_ = std::move(fields); }
    // The one line that comes with a non-zero status: standard error
    // (escaped), or an "error" event in JSON Lines.
    void Error(int code, const std::string& message);
    // A line on standard error in every form, escaped.
    void Notice(const std::string& text);
    // Whether a "result" event was written (in every form: what it would
    // have been), and the last Error's message.
    bool ResultTold() const { return resultTold_; }
    const std::string& LastError() const { return lastError_; }

    // The upgrade's progress: percent never goes down; seconds since the
    // upgrade request. Ends the in-place line before any other output.
    void Progress(int percent, double seconds);
    // A new upgrade's progress starts from nothing (--all: the next headset).
    // label: the headset's, in a run of several ("A1 on 1-2"), before each progress line.
    void NewProgress(const std::string& label = {});

    // Notice, once a run: a text told before is not told again (--all: what
    // each headset's check meets alike).
    void NoticeOnce(const std::string& text);

    // The terminal's size in columns and lines, as the terminal says it,
    // else as COLUMNS and LINES say, else 80 by 24; asked anew each call,
    // so that a resized terminal is followed.
    struct Size {
        int columns = 80;
        int lines = 24;
    };
    Size TerminalSize() const;

    // Why standard output could not be written ("cannot write to standard
    // output: No space left on device"); empty while every write succeeded.
    std::string WriteFailure() const;

private:
    void Write(const std::string& text);
    // The layer's own controls, written as they are.
    void WriteControl(const std::string& text);
    void EndProgressLine();

    int outFd_;
    Form form_;
    QJsonObject eventFields_;
    int writeError_ = 0;  // the errno of the first failed write
    int shownPercent_ = -1;
    int shownSecond_ = -1;
    std::string progressLabel_;  // "A1 on 1-2: ", or empty
    bool progressLineOpen_ = false;
    std::set<std::string> noticed_;  // NoticeOnce's texts
    bool resultTold_ = false;
    std::string lastError_;
};

// Writes all of text to fd; false with errno set on the first failure.
bool WriteAll(int fd, const std::string& text);
// Standard error's door: text with no control character raw (TAB and LF aside).
void WriteStandardError(const std::string& text);
