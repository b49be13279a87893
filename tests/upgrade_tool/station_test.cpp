// qelvaro-cli station at a simulated bench: the real command run beside
// murtela-headset-sim --script, which plugs and pulls headsets as a person
// does, each step tied to the station's lines or the headsets' events. The
// image is signed, with the key installed in the program folder, so that a
// headset that already has its version is up to date. Each case checks the
// station's lines in order, what each simulated headset received and was
// asked, and the history records the sessions wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "HistoryDatabase.h"
#include "MurtelaHID.h"
#include "sqlite_check.h"
#include "cli_process.h"
#include "minisign.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvaro_test;

// Runs a table of bench scripts through one loop: the simulator starts the station as its child,
// the test reacts to texts in the output with a signal or a new image, and after the end it
// compares the output, the simulator's lines and the history file with the table. The program
// folder, the signing key and two signed images are made once and shared by the cases. Each case
// puts the first image back and clears the state folder before its run, so none depends on the one
// before.
const std::string kImage = "Model 7.bin";
// Signed along with each image and read back by the station: version=0101 appears as V_101 in its
// lines, and a headset plugged with version=0101 counts as up to date.
const std::string kAnnouncement = "product=\"Model 7\" id=1a2b:3c4d version=0101";

// The content must show a lost, swapped or foreign block. 31 is odd, so the pattern repeats after
// 256 bytes, which is no multiple of 63: neighbouring 63-byte blocks differ. Seeds 1 and 2 differ
// at each position; at index 0 they give 16 and 27.
std::vector<uint8_t> Bytes(std::size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed * 11 + 5);
    return bytes;
}

// The arguments of a process of the program folder's qelvaro-cli; empty
// for any other process.
std::vector<std::string> CliArguments(const fs::path& process, const fs::path& cli) {
    std::error_code error;
    if (fs::read_symlink(process / "exe", error) != cli) return {};
    std::ifstream in(process / "cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

// The station's process among the simulator's children (its workers run
// the same program): the one running `cli station`; with port, the worker
// of the headset on that port.
pid_t StationPid(const fs::path& cli, const std::string& port = {}) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::vector<std::string> arguments = CliArguments(entry.path(), cli);
        const bool station = arguments.size() > 1 && arguments[1] == "station";
        const auto portAt = std::find(arguments.begin(), arguments.end(), "--port");
        const bool worker = portAt != arguments.end() && portAt + 1 != arguments.end() && *(portAt + 1) == port;
        if (port.empty() ? station : worker) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// What one session must have left in the history. Values common to the records, such as the
// program and the image name, are compared with constants in the loop instead.
struct Record {
    std::string serial;
    std::string outcome;
    std::string versionAfter;  // empty: not checked
    bool newImage = false;     // the image that replaced the first one
};

// Who gets the signals of a case's acts: the station's process; the
// simulator's (as a supervisor or `timeout` sends it), which passes it on;
// or the foreground of the terminal both run on (Ctrl-C typed: SIGINT for
// both at once).
enum class To { Station, Simulator, Terminal };

struct Case {
    const char* id;    // the case's name in the test list
    const char* name;  // what it shows
    std::string script;
    std::vector<std::string> options;  // after "station"
    // Once the output holds each text, in turn, the station gets that
    // signal, or (0) the image is replaced by a new one, signed alike, or
    // (-1) nothing is done but the wait.
    std::vector<std::pair<std::string, int>> acts;
    int status;                       // the simulator's: the station's, or 1 for an image that is not the last
    std::vector<std::string> out;     // the station's lines, in this order
    std::vector<std::string> err;     // the simulator's lines, in this order
    std::vector<std::string> absent;  // nowhere in the station's output
    std::vector<Record> history;
    To to = To::Station;
    // Several at once: each headset's lines, in order among themselves
    // (those of different headsets interleave as their downloads run); its
    // records are compared in order of serials.
    std::vector<std::vector<std::string>> each;
    // The acts' signals go to the worker of the headset on this port.
    std::string workerPort;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where an expected line names the signing key, whose id each run makes anew.
const std::string kKeyId = "<key id>";

void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines, const std::string& what,
                   const std::string& keyId) {
    std::size_t from = 0;
    for (std::string line : lines) {
        if (const std::size_t key = line.find(kKeyId); key != std::string::npos)
            line.replace(key, kKeyId.size(), keyId);
        const std::size_t at = text.find(line, from);
        EXPECT_NE(at, std::string::npos) << what << ": \"" << line << "\" in order in\n" << text;
        if (at != std::string::npos) from = at + line.size();
    }
}

// Four headsets plugged in at once.
const std::string kFour = "plug serial=A1\nplug serial=B2\nplug serial=C3\nplug serial=D4\n";

// The simulator's line of a headset that took the whole image as it is.
std::string Whole(const std::string& serial) {
    return serial + ": Headset received 25200 bytes in 400 data reports for an image of 25200 bytes: byte for byte";
}

// The four's records, in order of serials: each successful, but for the one
// that ended with outcome.
std::vector<Record> FourRecords(const std::string& serial = {}, const std::string& outcome = {}) {
    std::vector<Record> records;
    for (const std::string name : {"A1", "B2", "C3", "D4"})
        records.push_back(name == serial ? Record{name, outcome, ""} : Record{name, "successful", "V_101"});
    return records;
}

// Each headset's lines of an upgrade that is done (names: "A1 on 1-1").
std::vector<std::vector<std::string>> EachDone(const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> each;
    for (const std::string& name : names)
        each.push_back({name + ": arrived", name + ": upgrading Model 7 V_100 with Model 7.bin", name + ": 100 %",
                        name + ": done, V_101", "unplug " + name.substr(0, name.find(' ')) + " (done, V_101)"});
    return each;
}

const Case kCases[] = {
    {"OneAfterAnother",
     "three one after another: up to date, failed, upgraded",
     "plug serial=A1,version=0101\n"
     "after line \"unplug A1 (up to date, V_101)\" pull A1\n"
     "after A1 pulled plug serial=B2,refuse\n"
     "after line \"unplug B2 (FAILED: the headset refused update mode) and put it aside\" pull B2\n"
     "after B2 pulled plug serial=C3\n"
     "after line \"unplug C3 (done, V_101)\" pull C3\n",
     {"--count", "3"},
     {},
     1,
     {"image Model 7.bin: 25200 bytes, signed by trusted key " + kKeyId + " for Model 7 V_101",
      "waiting for headsets 1a2b:3c4d", "A1 on 1-1: arrived, Model 7 V_101, waiting", "A1 on 1-1: up to date, V_101",
      "unplug A1 (up to date, V_101)\n", "A1 on 1-1: pulled", "B2 on 1-2: arrived",
      "B2 on 1-2: upgrading Model 7 V_100 with Model 7.bin", "B2 on 1-2: FAILED: the headset refused update mode",
      "C3 on 1-3: arrived", "C3 on 1-3: upgrading", "C3 on 1-3: 100 %", "C3 on 1-3: done, V_101",
      "unplug C3 (done, V_101)\n", "station ended: 1 done, 1 up to date, 1 failed; 3 headsets, ",
      " an hour, first pass 2 of 3 (66 %)\n"},
     {"A1: Headset received no upgrade request", "B2: Headset received 0 bytes", "B2: 1 upgrade requests", Whole("C3"),
      "C3: 1 upgrade requests"},
     {"A1 on 1-1: upgrading"},
     {{"A1", "up-to-date", ""}, {"B2", "refused", ""}, {"C3", "successful", "V_101"}}},
    {"TwoAtOnce",
     "two plugged at once, each back from its restart and not taken again while it stays",
     "plug serial=A1\n"
     "plug serial=B2\n"
     "after line \"unplug B2 (done, V_101)\" pull B2\n",
     {},
     {{"tally: 2 done, 0 up to date, 0 failed", SIGINT}},
     0,
     {"A1 on 1-1: arrived", "B2 on 1-2: arrived", "A1 on 1-1: upgrading", "unplug A1 (done, V_101)",
      "B2 on 1-2: upgrading", "unplug B2 (done, V_101)", "station ended: 2 done, 0 up to date, 0 failed"},
     {"A1: Headset received 25200 bytes", "byte for byte", "A1: 1 upgrade requests", "B2: Headset received 25200 bytes",
      "byte for byte", "B2: 1 upgrade requests"},
     {"FAILED", "A1 on 1-1: pulled", "stopping"},
     {{"A1", "successful", "V_101"}, {"B2", "successful", "V_101"}}},
    {"PulledAndPluggedAgainDuringItsSession",
     "pulled during its download and plugged in again at once, while its session ends: taken again",
     "plug serial=A1\n"
     "after A1 progress 30 pull A1\n"
     "after A1 pulled plug serial=A1\n"
     "after line \"unplug A1 (done, V_101)\" pull A1\n",
     {"--count", "2"},
     {},
     1,
     {"A1 on 1-1: upgrading", "A1 on 1-1: FAILED: the headset was unplugged after", "A1 on 1-1: pulled",
      "A1 on 1-2: arrived", "A1 on 1-2: upgrading", "unplug A1 (done, V_101)",
      "station ended: 1 done, 0 up to date, 1 failed; 1 headset, ", "first pass 0 of 1 (0 %)\n"},
     {"A1: 1 upgrade requests", "A1: Headset received 25200 bytes", "byte for byte", "A1: 1 upgrade requests"},
     {"unplug A1 (FAILED"},
     {{"A1", "unplugged", ""}, {"A1", "successful", "V_101"}}},
    {"FailedAndPutBack",
     "a failed headset, put back by the person, is taken again",
     "plug serial=A1,refuse\n"
     "after line \"unplug A1 (FAILED: the headset refused update mode) and put it aside\" pull A1\n"
     "after A1 pulled plug serial=A1\n"
     "after line \"unplug A1 (done, V_101)\" pull A1\n",
     {"--count", "2"},
     {},
     1,
     {"A1 on 1-1: FAILED: the headset refused update mode", "A1 on 1-1: pulled", "A1 on 1-2: arrived",
      "A1 on 1-2: upgrading", "unplug A1 (done, V_101)", "station ended: 1 done, 0 up to date, 1 failed; 1 headset, ",
      "first pass 0 of 1 (0 %)\n"},
     {"A1: 1 upgrade requests", "A1: Headset received 25200 bytes", "byte for byte", "A1: 1 upgrade requests"},
     {},
     {{"A1", "refused", ""}, {"A1", "successful", "V_101"}}},
    {"Json",
     "--json: the same events as JSON Lines",
     "plug serial=A1\n"
     "after line \"\\\"event\\\":\\\"unplug\\\"\" pull A1\n",
     {"--count", "1", "--json"},
     {},
     0,
     {"{\"accepted\":true,\"announced\":\"V_101\",\"event\":\"image\",\"file\":\"Model 7.bin\"",
      "\"event\":\"waiting\"",
      "\"event\":\"arrived\",\"port\":\"1-1\",\"product\":\"Model 7\",\"serial\":\"A1\",\"version\":\"V_100\"}",
      "\"event\":\"started\"", "\"event\":\"progress\"", "\"percent\":100", "\"event\":\"result\"",
      "\"result\":\"done\",\"serial\":\"A1\"", "\"version_after\":\"V_101\"}", "\"event\":\"unplug\"",
      "{\"done\":1,\"event\":\"tally\",\"failed\":0,\"final\":true,\"up_to_date\":0}"},
     {"A1: 1 upgrade requests"},
     {"unplug A1"},
     {{"A1", "successful", "V_101"}}},
    {"CountOneEndsAfterUpToDate",
     "--count 1 ends after an up-to-date headset; the next is not taken",
     "plug serial=A1,version=0101\n"
     "plug serial=B2\n",
     {"--count", "1"},
     {},
     0,
     {"A1 on 1-1: up to date, V_101", "station ended: 0 done, 1 up to date, 0 failed"},
     {"A1: Headset received no upgrade request", "B2: Headset received no upgrade request"},
     {"B2 on 1-2: upgrading"},
     {{"A1", "up-to-date", ""}}},
    {"SignalsDuringADownload",
     "signals during a download: said once, that headset finished with its restart, then the end",
     "plug serial=A1\n"
     "plug serial=B2\n",
     {},
     {{"A1 on 1-1: 10 %", SIGTERM}, {"stopping (SIGTERM)", SIGHUP}},
     0,
     {"A1 on 1-1: upgrading", "stopping (SIGTERM): A1's upgrade runs to its end", "A1 on 1-1: done, V_101",
      "unplug A1 (done, V_101)", "station ended: 1 done, 0 up to date, 0 failed"},
     {"A1: Headset received 25200 bytes", "byte for byte", "A1: 1 upgrade requests",
      "B2: Headset received no upgrade request"},
     {"B2 on 1-2: upgrading", "stopping (SIGHUP)"},
     {{"A1", "successful", "V_101"}}},
    {"CtrlCWhileIdle",
     "Ctrl-C while idle ends at once",
     "plug serial=A1\n",
     {},
     {{"tally: 1 done, 0 up to date, 0 failed", SIGINT}},
     0,
     {"unplug A1 (done, V_101)", "tally: 1 done", "station ended: 1 done, 0 up to date, 0 failed"},
     {"A1: 1 upgrade requests"},
     {"stopping"},
     {{"A1", "successful", "V_101"}}},
    {"SighupWhileIdleAfterAFailure",
     "SIGHUP while idle after a failure: status 1",
     "plug serial=A1,refuse\n",
     {},
     {{"tally: 0 done, 0 up to date, 1 failed", SIGHUP}},
     1,
     {"unplug A1 (FAILED: the headset refused update mode) and put it aside",
      "station ended: 0 done, 0 up to date, 1 failed"},
     {},
     {"stopping"},
     {{"A1", "refused", ""}}},
    // On a terminal the simulator's lines come through it too: they follow
    // the station's last, since the simulator ends after the station.
    {"CtrlCTypedWhileIdle",
     "Ctrl-C typed at the terminal while idle: the station ends with its tally, then the simulator",
     "plug serial=A1\n",
     {},
     {{"tally: 1 done, 0 up to date, 0 failed", SIGINT}},
     0,
     {"unplug A1 (done, V_101)", "station ended: 1 done, 0 up to date, 0 failed", "A1: Headset received 25200 bytes",
      "byte for byte", "A1: 1 upgrade requests"},
     {},
     {"stopping"},
     {{"A1", "successful", "V_101"}},
     To::Terminal},
    {"CtrlCTypedDuringADownload",
     "Ctrl-C typed at the terminal during a download: that headset finished, then the station's end",
     "plug serial=A1\n"
     "plug serial=B2\n",
     {},
     {{"A1 on 1-1: upgrading", SIGINT}},
     0,
     {"stopping (SIGINT): A1's upgrade runs to its end", "unplug A1 (done, V_101)",
      "station ended: 1 done, 0 up to date, 0 failed", "A1: Headset received 25200 bytes", "byte for byte",
      "B2: Headset received no upgrade request"},
     {},
     {"B2 on 1-2: upgrading"},
     {{"A1", "successful", "V_101"}},
     To::Terminal},
    {"SigtermToTheSimulatorDuringADownload",
     "SIGTERM sent to the simulator during a download reaches the station, which finishes that headset",
     "plug serial=A1\n"
     "plug serial=B2\n",
     {},
     {{"A1 on 1-1: 10 %", SIGTERM}},
     0,
     {"stopping (SIGTERM): A1's upgrade runs to its end", "unplug A1 (done, V_101)",
      "station ended: 1 done, 0 up to date, 0 failed"},
     {"A1: Headset received 25200 bytes", "byte for byte", "A1: 1 upgrade requests",
      "B2: Headset received no upgrade request"},
     {"B2 on 1-2: upgrading"},
     {{"A1", "successful", "V_101"}},
     To::Simulator},
    {"ImageReplacedDuringADownload",
     "an image replaced during a download: that one ends with the old, the next gets the new",
     "plug serial=A1\n"
     "after line \"unplug A1 (done, V_101)\" plug serial=B2\n"
     "after line \"unplug B2 (done, V_101)\"\n",
     {"--count", "2"},
     {{"A1 on 1-1: upgrading", 0}},
     1,  // A1 holds the first image, not the one the run ends with
     {"A1 on 1-1: upgrading", "unplug A1 (done, V_101)", "B2 on 1-2: arrived",
      "image changed: Model 7.bin was replaced (25200 bytes, was 25200)", "B2 on 1-2: upgrading",
      "unplug B2 (done, V_101)", "station ended: 2 done, 0 up to date, 0 failed"},
     {"A1: Headset received 25200 bytes in 400 data reports for an image of 25200 bytes: MISMATCH", Whole("B2")},
     {},
     {{"A1", "successful", "V_101", false}, {"B2", "successful", "V_101", true}}},
    {"FourAtOnce",
     "four at once: each gets the image byte for byte with one request, and is back with its version",
     kFour,
     {"--parallel", "4", "--count", "4"},
     {},
     0,
     {"station ended: 4 done, 0 up to date, 0 failed; 4 headsets"},
     {Whole("A1"), "A1: 1 upgrade requests", Whole("B2"), "B2: 1 upgrade requests", Whole("C3"),
      "C3: 1 upgrade requests", Whole("D4"), "D4: 1 upgrade requests"},
     {"FAILED"},
     FourRecords(),
     To::Station,
     EachDone({"A1 on 1-1", "B2 on 1-2", "C3 on 1-3", "D4 on 1-4"})},
    // The worker gets the headset the station chose and knows it again by
    // the station's rule: by its serial, on whichever port it comes back;
    // there it is the headset handled, not one plugged in anew.
    {"BackOnAnotherPort",
     "back from its restart on another port: verified by its serial, and not taken again while it stays",
     "plug serial=A1,restart-elsewhere\n",
     {},
     {{"tally: 1 done, 0 up to date, 0 failed", SIGINT}},
     0,
     {"A1 on 1-1: upgrading", "unplug A1 (done, V_101)", "station ended: 1 done, 0 up to date, 0 failed"},
     {Whole("A1"), "A1: 1 upgrade requests"},
     {"FAILED", "arrived, Model 7 V_101", "pulled"},
     {{"A1", "successful", "V_101"}}},
    {"WorkersHeadsetBackOnAnotherPort",
     "a worker's headset back from its restart on another port: verified by its serial, not taken again",
     "plug serial=A1,restart-elsewhere\n",
     {"--parallel", "2"},
     {{"tally: 1 done, 0 up to date, 0 failed", SIGINT}},
     0,
     {"A1 on 1-1: upgrading", "unplug A1 (done, V_101)", "station ended: 1 done, 0 up to date, 0 failed"},
     {Whole("A1"), "A1: 1 upgrade requests"},
     {"FAILED", "arrived, Model 7 V_101", "pulled"},
     {{"A1", "successful", "V_101"}}},
    {"OnePulledOfFour",
     "one of four pulled during its download fails; the others' images stay whole",
     kFour + "after B2 progress 30 pull B2\n",
     {"--parallel", "4", "--count", "4"},
     {},
     1,
     {"station ended: 3 done, 0 up to date, 1 failed; 4 headsets"},
     {Whole("A1"), Whole("C3"), Whole("D4")},
     {"unplug B2 (FAILED"},
     FourRecords("B2", "unplugged"),
     To::Station,
     {{"A1 on 1-1: upgrading", "A1 on 1-1: done, V_101", "unplug A1 (done, V_101)"},
      {"B2 on 1-2: upgrading", "B2 on 1-2: FAILED: the headset was unplugged after", "B2 on 1-2: pulled"},
      {"C3 on 1-3: upgrading", "C3 on 1-3: done, V_101", "unplug C3 (done, V_101)"},
      {"D4 on 1-4: upgrading", "D4 on 1-4: done, V_101", "unplug D4 (done, V_101)"}}},
    {"WorkerKilled",
     "a worker killed during its download: its headset failed with the signal named, the others finish",
     kFour,
     {"--parallel", "4", "--count", "4"},
     {{"C3 on 1-3: 10 %", SIGKILL}},
     1,
     {"station ended: 3 done, 0 up to date, 1 failed; 4 headsets"},
     {Whole("A1"), Whole("B2"), "C3: 1 upgrade requests", Whole("D4")},
     {},
     // The worker's begun run, finished by the station.
     FourRecords("C3", "interrupted"),
     To::Station,
     {{"A1 on 1-1: done, V_101", "unplug A1 (done, V_101)"},
      {"B2 on 1-2: done, V_101", "unplug B2 (done, V_101)"},
      {"C3 on 1-3: upgrading", "C3 on 1-3: FAILED: the upgrade's worker was killed by signal 9 (Killed)",
       "unplug C3 (FAILED: the upgrade's worker was killed by signal 9 (Killed)) and put it aside"},
      {"D4 on 1-4: done, V_101", "unplug D4 (done, V_101)"}},
     "1-3"},
    // A worker that stops answering (SIGSTOP: it neither reads nor writes)
    // is ended once silent beyond its limit, and its headset failed; the
    // station does not wait for it for ever.
    {"WorkerStoppedInItsDownload",
     "a worker stopped in its download: failed once silent beyond its limit, its run interrupted",
     // One headset: on this test bed every process's node I/O passes one
     // emulation thread of the simulator, which a client stopped in the
     // middle of a call can leave broken for the others (a real kernel
     // has no such thread: the kernel bed's case has two); the others
     // going on is the restart check's case. Stopped once it has told
     // 10 %, which its history holds by then.
     "plug serial=A1\n",
     {"--parallel", "2", "--count", "1"},
     {{"A1 on 1-1: 10 %", SIGSTOP}},
     1,
     {},
     {},
     {},
     {{"A1", "interrupted", ""}},
     To::Station,
     {{"A1 on 1-1: FAILED: its upgrade stopped answering after ",
       "unplug A1 (FAILED: its upgrade stopped answering after "}},
     "1-1"},
    {"WorkerStoppedInItsRestartCheck",
     "a worker stopped while its headset restarts: failed once silent beyond the restart's limit",
     "plug serial=A1\nplug serial=B2,restart-delay=3000\n",
     {"--parallel", "2", "--count", "2", "--verify-timeout", "4"},
     {{"B2 on 1-2: sent, its restart is awaited up to 4 s", SIGSTOP}},
     1,
     {"station ended: 1 done, 0 up to date, 1 failed; 2 headsets"},
     {Whole("A1"), Whole("B2")},
     {},
     {{"A1", "successful", "V_101"}, {"B2", "interrupted", ""}},
     To::Station,
     {{"A1 on 1-1: done, V_101", "unplug A1 (done, V_101)"},
      {"B2 on 1-2: 100 %", "B2 on 1-2: FAILED: its upgrade stopped answering in its restart check",
       "unplug B2 (FAILED: its upgrade stopped answering in its restart check) and put it aside"}},
     "1-2"},
    {"SigtermDuringFourDownloads",
     "SIGTERM during four downloads: each finishes with its restart check, then the tally",
     kFour,
     {"--parallel", "4"},
     {{"A1 on 1-1: 10 %", -1}, {"B2 on 1-2: 10 %", -1}, {"C3 on 1-3: 10 %", -1}, {"D4 on 1-4: 10 %", SIGTERM}},
     0,
     {"station ended: 4 done, 0 up to date, 0 failed"},
     {"A1: 1 upgrade requests", "B2: 1 upgrade requests", "C3: 1 upgrade requests", "D4: 1 upgrade requests"},
     {"FAILED"},
     FourRecords(),
     To::Station,
     EachDone({"A1 on 1-1", "B2 on 1-2", "C3 on 1-3", "D4 on 1-4"})},
};

// Each case plays its script at a bench of its own: a program folder with
// the maker's key trusted, and two images signed with it.
class Bench : public ::testing::TestWithParam<Case> {
protected:
    const std::string tool = std::string(std::getenv("QELVARO_BIN_DIR")) + "/murtela-headset-sim";
    CliProgramFolder folder;
    const fs::path root = folder.path().parent_path();
    const fs::path image = folder.path() / kImage;
    const std::vector<uint8_t> first = Bytes(63 * 400, 1), second = Bytes(63 * 400, 2);
    KeyPair key;

    void SetUp() override {
        fs::create_directories(folder.path() / "keys");
        key = MakeKeyPair(root, "maker");
        ASSERT_FALSE(key.id.empty());
        fs::copy_file(key.pub, folder.path() / "keys" / "maker.pub");
        for (const auto& [name, bytes] : {std::pair{"first.bin", first}, std::pair{"second.bin", second}}) {
            std::ofstream(root / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(SignImage(key, root / name, kAnnouncement));
        }
    }

    // Replaced as an installer does: a new file renamed into place.
    void Use(const std::string& name) const {
        fs::copy_file(root / (name + ".minisig"), root / "next.minisig", fs::copy_options::overwrite_existing);
        fs::copy_file(root / name, root / "next", fs::copy_options::overwrite_existing);
        fs::rename(root / "next.minisig", folder.path() / (kImage + ".minisig"));
        fs::rename(root / "next", image);
    }
};

TEST_P(Bench, PlaysItsScript) {
    const Case& c = GetParam();
    Use("first.bin");
    const fs::path state = root / "state";
    const std::string script_file = (root / "bench.script").string();
    std::ofstream(script_file) << c.script;
    std::vector<std::string> args = {"--image", image.string(),        "--script", script_file, "run",
                                     "--",      folder.cli().string(), "station"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const bool terminal = c.to == To::Terminal;
    CliProcess run(tool, args, CliStart{terminal, "", {"XDG_STATE_HOME=" + state.string()}});
    for (const auto& [at, signal] : c.acts) {
        ASSERT_TRUE(run.ReadUntil([&] { return run.out().find(at) != std::string::npos; })) << run.out() << run.err();
        if (signal == 0)
            Use("second.bin");
        else if (signal < 0)
            continue;
        else if (c.to == To::Station)
            EXPECT_EQ(::kill(StationPid(folder.cli(), c.workerPort), signal), 0);
        else if (c.to == To::Simulator)
            run.Signal(signal);
        else if (signal == SIGINT)
            run.Type("\x03");
        else
            ADD_FAILURE() << "a terminal sends SIGINT for a key, no other signal";
    }
    EXPECT_EQ(run.Wait(300), c.status) << run.out() << run.err();
    ExpectInOrder(run.out(), c.out, "output", key.id);
    for (const std::vector<std::string>& lines : c.each) ExpectInOrder(run.out(), lines, "output", key.id);
    ExpectInOrder(terminal ? run.out() : run.err(), c.err, "simulator", key.id);
    for (const std::string& text : c.absent) EXPECT_EQ(run.out().find(text), std::string::npos) << text;
    // A tally line only says something new: the counts only grow, so none
    // is said twice.
    std::set<std::string> tallies;
    for (const std::string& line : run.OutLines())
        if (line.rfind("tally: ", 0) == 0)
            EXPECT_TRUE(tallies.insert(line).second) << line << " again in\n" << run.out();
    // JSON Lines: every line one event object.
    if (std::find(c.options.begin(), c.options.end(), "--json") != c.options.end()) {
        for (const std::string& line : run.OutLines())
            EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object().contains("event")) << line;
    }

    HistoryReading history = ReadHistory(state / "qelvaro" / "history.db");
    if (!c.each.empty())
        std::stable_sort(history.records.begin(), history.records.end(),
                         [](const HistoryRecord& a, const HistoryRecord& b) { return a.serial < b.serial; });
    ASSERT_EQ(history.records.size(), c.history.size()) << run.out() << run.err();
    for (std::size_t i = 0; i < c.history.size(); ++i) {
        const HistoryRecord& record = history.records[i];
        const Record& expected = c.history[i];
        EXPECT_EQ(record.program, "station");
        EXPECT_EQ(record.serial, expected.serial);
        EXPECT_EQ(record.outcome, expected.outcome) << record.run;
        EXPECT_EQ(record.versionAfter.value_or(""), expected.versionAfter) << record.run;
        EXPECT_EQ(record.signature, key.id);
        EXPECT_EQ(record.image, kImage);
        const std::string sent = expected.newImage ? "second.bin" : "first.bin";
        const auto sha = [&](const fs::path& path) {
            const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            return FileSha256(file.Get()).value_or("");
        };
        EXPECT_EQ(record.imageSha256, sha(root / sent)) << record.run;
    }
}

// The station and its four workers killed at once during their downloads
// (the power, a supervisor's SIGKILL to them all): the database is intact,
// and each run is one row, interrupted, with the progress it reached.
TEST_F(Bench, KilledDuringFourDownloadsLeavesAnIntactHistoryOfInterruptedRuns) {
    Use("first.bin");
    const fs::path state = root / "state";
    const std::string script_file = (root / "bench.script").string();
    std::ofstream(script_file) << kFour;
    CliProcess run(tool,
                   {"--image", image.string(), "--script", script_file, "run", "--", folder.cli().string(), "station",
                    "--parallel", "4", "--lot", "WO-4711"},
                   CliStart{false, "", {"XDG_STATE_HOME=" + state.string()}});
    for (const char* name : {"A1 on 1-1: 10 %", "B2 on 1-2: 10 %", "C3 on 1-3: 10 %", "D4 on 1-4: 10 %"})
        ASSERT_TRUE(run.ReadUntil([&] { return run.out().find(name) != std::string::npos; })) << run.out();
    EXPECT_NE(run.out().find("waiting for headsets 1a2b:3c4d (lot WO-4711): plug them in"), std::string::npos);
    std::vector<pid_t> killed = {StationPid(folder.cli())};
    for (const char* port : {"1-1", "1-2", "1-3", "1-4"}) killed.push_back(StationPid(folder.cli(), port));
    for (const pid_t pid : killed) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
    }
    run.Wait(60);
    // What a killed program leaves, its status channel, would meet a later
    // program of the same pid in another case.
    for (const pid_t pid : killed)
        fs::remove(std::string("/dev/shm/") + MURTELA_STATUS_CHANNEL_NAME + "." + std::to_string(::geteuid()) + "." +
                   std::to_string(pid));
    const fs::path database = state / "qelvaro" / "history.db";
    EXPECT_EQ(IntegrityCheck(database), "ok");
    const HistoryReading history = ReadHistory(database);
    EXPECT_EQ(history.error, "");
    ASSERT_EQ(history.records.size(), 4u);
    for (const HistoryRecord& record : history.records) {
        SCOPED_TRACE(record.serial);
        EXPECT_EQ(record.outcome, "interrupted");
        EXPECT_GE(record.progress.value_or(0), 1);
        EXPECT_LT(record.progress.value_or(100), 100);
        EXPECT_EQ(record.lot, "WO-4711");
    }
}

INSTANTIATE_TEST_SUITE_P(Station, Bench, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
