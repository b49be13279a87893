// The simulator's program, on either bed: plugs the simulated headset in
// and either demonstrates it with hidapi or runs a program beside it. Its
// own lines go to standard error, so that standard output is the program's
// alone (murtela-headset-sim run -- qelvaro-cli upgrade --json gives JSON
// Lines and nothing else).
#include "tool.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo.h"
#include "headset_sim/headset.h"
#include "headset_spec.h"
#include "run_beside.h"
#include "script.h"

using namespace headset_sim;

namespace {

// The status of a run whose script could not be carried out to its end.
constexpr int kScriptFailed = 3;

// Stands in front of the messages; tool_main sets it from the bed before it prints anything, so
// the helpers here need not be handed it.
const char* g_name = "murtela-headset-sim";

// Called with standard output for --help and with standard error for a wrong command line. The
// arguments must stay in the order of the %s marks: the name twice, then the help for headset
// specs and for scripts.
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [options] demo\n"
                 "       %s [options] run -- PROGRAM [ARGUMENTS...]\n"
                 "  demo   plug the headset in and show what hidapi sees of it\n"
                 "  run    plug the headset in and run PROGRAM beside it; Ctrl-C, SIGTERM and\n"
                 "         SIGHUP are PROGRAM's to handle (one sent to the simulator alone is\n"
                 "         passed on), and the run ends after PROGRAM, with its status\n"
                 "options:\n"
                 "  --help           this text, on standard output\n"
                 "  --product TEXT   the product string (default \"Model 7\")\n"
                 "  --vid HEX        vendor id (default 1a2b)\n"
                 "  --pid HEX        product id (default 3c4d)\n"
                 "  --version HEX    bcdDevice (default 0100)\n"
                 "  --image FILE     the image the headset expects: it reports success after\n"
                 "                   the image's last report, and the run checks it arrived\n"
                 "                   byte for byte\n"
                 "  --paced          one report per millisecond, like a full-speed device\n"
                 "  --console FILE   (run) the program's standard output goes to FILE\n"
                 "  --record FILE    at the end, one line a headset in FILE: serial=, reports=\n"
                 "                   (received, every interface), requests= (upgrade requests),\n"
                 "                   data= (data reports), image=whole|partial|none, back=\n"
                 "                   (returns from a restart), pulled=, version=, port=,\n"
                 "                   download_ms= (the latest download's first report to its last)\n"
                 "after a successful upgrade the headset restarts: it goes away and comes back\n"
                 "on the same port with the same serial and a new version\n"
                 "  --restart-delay MS    it goes away MS milliseconds after its result (default 300)\n"
                 "  --restart-version HEX the version it comes back with (default the old one + 1)\n"
                 "  --no-restart     it stays: it never goes away\n"
                 "  --never-back     it goes away and never comes back\n"
                 "faults, for watching the program handle them:\n"
                 "  --refuse         refuse update mode (answer 55 02 00)\n"
                 "  --no-answer      never answer the update-mode request\n"
                 "  --no-result      send no result event after the image\n"
                 "  --fail-result    report a failed upgrade (55 01 00 00) after the image\n"
                 "  --unplug-after N pull the headset out after the Nth data report\n"
                 "  --pause-after N:MS  ask for a flow-control pause after the Nth data\n"
                 "                   report and resume MS milliseconds later (-1: never);\n"
                 "                   may be given more than once\n"
                 "  --fail-writes N  N data report writes in a row fail, from the 10th\n"
                 "                   report's on (fewer than 5: the library sends again)\n"
                 "several headsets (each checked for what it received):\n"
                 "%s"
                 "a bench over time:\n"
                 "%s",
                 g_name, g_name, kHeadsetSpecHelp, kScriptHelp);
}

// Takes the digits with or without 0x and keeps the low 16 bits. Nothing is reported back: text
// that does not start with a hex number gives 0.
uint16_t hex(const char* text) { return static_cast<uint16_t>(std::strtoul(text, nullptr, 16)); }

// A whole decimal number of at least `least`, or nullopt.
std::optional<int> count(const char* text, int least) {
    // strtol shows an overflow only through errno, so errno is cleared first, and `end` shows how
    // far it read: "12x" stops at the x and an empty text does not move at all, and both are
    // refused.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The upper bound fits an int, so the cast below cannot change the value.
    if (end == text || *end != '\0' || errno != 0 || value < least || value > 1000000000) return std::nullopt;
    return static_cast<int>(value);
}

// "N:MS": a pause after data report N that lasts MS milliseconds (-1: never resumed).
std::optional<Pause> pause_option(const std::string& text) {
    // "10:250" pauses after report 10 for 250 ms. "10:-1" passes because the milliseconds may go
    // down to -1, while "0:250" is refused because reports count from 1.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto after = count(text.substr(0, colon).c_str(), 1);
    const auto ms = count(text.substr(colon + 1).c_str(), -1);
    if (!after || !ms) return std::nullopt;
    return Pause{*after, std::chrono::milliseconds(*ms)};
}

// One line a headset (each plug of a serial), for a test to judge by what
// the headset went through rather than by the program's texts.
bool write_record(const std::string& path, const std::vector<std::unique_ptr<Headset>>& headsets,
                  const std::string& image) {
    // Mode "w" replaces an earlier record, and "e" keeps the descriptor from being inherited by a
    // program started while the file is open.
    std::FILE* out = std::fopen(path.c_str(), "we");
    if (!out) return false;
    for (const auto& headset : headsets) {
        std::size_t reports = 0;
        for (std::size_t i = 0; i < headset->config().interfaces.size(); ++i) reports += headset->received(i).size();
        const History history = headset->history();
        // "whole" needs both an image given on the command line and a match with it. Without
        // --image, a headset that received any image bytes is therefore recorded as "partial".
        const char* got = headset->image().empty()                         ? "none"
                          : !image.empty() && holds_image(*headset, image) ? "whole"
                                                                           : "partial";
        // From the first data report's arrival to the last one's return.
        const std::vector<Headset::Taken> times = headset->data_report_times();
        // front() and back() may not be called on an empty vector, so a headset without data
        // reports gets 0. With a single report the span is that report's own arrival to its
        // return.
        const double download_ms =
            times.empty()
                ? 0
                : std::chrono::duration<double, std::milli>(times.back().returned - times.front().arrived).count();
        std::fprintf(out,
                     "serial=%s reports=%zu requests=%zu data=%d image=%s back=%d pulled=%d version=%04x port=%s "
                     "download_ms=%.0f\n",
                     headset->config().identity.serial.c_str(), reports, headset->update_requests().size(),
                     history.data_reports, got, history.back, history.pulled, headset->config().identity.version,
                     headset->port().c_str(), download_ms);
    }
    // Buffered lines may reach the disk only here, so the result of closing decides whether the
    // record counts as written.
    return std::fclose(out) == 0;
}

}  // namespace

// Everything the command line names is checked before the bed is made. Returns 2 for a wrong
// command line or an input file that cannot be used, 3 when the bed, a plug, the script or the
// record fails, and 1 when the program succeeded but an expected image did not arrive. Otherwise
// the status is that of the demo or of the program.
int headset_sim::tool_main(int argc, char** argv, const ToolBed& tool) {
    g_name = tool.name;
    Config config;
    config.restart.enabled = true;   // the library's default is off, for its tests
    std::vector<std::string> specs;  // one --headset each, applied once every default is known
    std::string image;
    std::string console;
    std::string record;
    std::string script_file;
    int i = 1;
    // Stops at the first argument without a leading "--" and at a bare "--", whose third character
    // is the terminator. In "--paced run -- prog --help" the loop ends at "run", so --help is left
    // to prog.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2]; ++i) {
        const std::string option = argv[i];
        Script& script = config.script;
        if (option == "--help") {
            usage(stdout);
            return 0;
        }
        // Options without a value are dealt with before the next argument is taken as one;
        // otherwise "--no-restart demo" would swallow the command.
        if (option == "--no-restart" || option == "--never-back") {
            if (option == "--no-restart") config.restart.enabled = false;
            if (option == "--never-back") config.restart.never_back = true;
            continue;
        }
        // --refuse and --no-answer set the same field, as do --no-result and --fail-result, so the
        // later one of a pair on the command line wins.
        if (option == "--paced" || option == "--refuse" || option == "--no-answer" || option == "--no-result" ||
            option == "--fail-result") {
            if (option == "--paced") script.paced = true;
            if (option == "--refuse") script.answer = Answer::Refuse;
            if (option == "--no-answer") script.answer = Answer::Never;
            if (option == "--no-result") script.result = Result::None;
            if (option == "--fail-result") script.result = Result::Failure;
            continue;
        }
        // From here on an option needs a value. An unknown option also gets this far and ends in
        // the usage text, here or at the end of the chain below.
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        // A number that fails its check makes its branch's condition false, so the option falls
        // through to the last else: "--unplug-after 0" ends with the usage text and status 2.
        if (option == "--product")
            config.identity.product = value;
        else if (option == "--vid")
            config.identity.vendor_id = hex(value);
        else if (option == "--pid")
            config.identity.product_id = hex(value);
        else if (option == "--version")
            config.identity.version = hex(value);
        else if (option == "--image")
            image = value;
        else if (option == "--console")
            console = value;
        else if (option == "--record")
            record = value;
        else if (option == "--script")
            script_file = value;
        else if (option == "--restart-delay" && count(value, 0))
            config.restart.delay = std::chrono::milliseconds(*count(value, 0));
        else if (option == "--restart-version")
            config.restart.version = hex(value);
        else if (option == "--headset")
            specs.push_back(value);
        else if (option == "--unplug-after" && count(value, 1))
            script.unplug_after_reports = *count(value, 1);
        else if (option == "--pause-after" && pause_option(value))
            script.pauses.push_back(*pause_option(value));
        else if (option == "--fail-writes" && !tool.write_failures) {
            // This branch stands before the one that reads the count, so a bed that cannot fail
            // writes gives this reason whatever the value is.
            std::fprintf(stderr, "%s: --fail-writes: the kernel's writes cannot be made to fail from the device\n",
                         g_name);
            return 2;
        } else if (option == "--fail-writes" && count(value, 1)) {
            // Marks consecutive writes: a count of 3 adds the first failing write and the two
            // after it.
            for (int k = 0; k < *count(value, 1); ++k) script.failing_data_writes.insert(kFirstFailingDataWrite + k);
        } else {
            usage(stderr);
            return 2;
        }
    }
    // Empty when the options used up all arguments, which the command check below refuses.
    const std::string command = i < argc ? argv[i] : "";
    std::vector<std::string> program;
    if (command == "run") {
        // The "--" after run may be left out. Only the first one is skipped here, so a later "--"
        // is passed on to the program as an argument.
        if (i + 1 < argc && std::strcmp(argv[i + 1], "--") == 0) ++i;
        for (++i; i < argc; ++i) program.push_back(argv[i]);
    }
    if (command != "demo" && (command != "run" || program.empty())) {
        usage(stderr);
        return 2;
    }
    // The size goes into the shared defaults before the specs are applied, so that each headset's
    // configuration starts from it.
    if (!image.empty()) {
        struct stat st {};
        if (stat(image.c_str(), &st) != 0) {
            std::fprintf(stderr, "%s: cannot read %s\n", g_name, image.c_str());
            return 2;
        }
        config.script.image_size = static_cast<std::size_t>(st.st_size);
    }

    std::vector<Config> configs;
    for (const std::string& spec : specs) {
        std::string error;
        // Each spec is applied to the same defaults rather than to the result of the one before,
        // so one headset's settings do not carry over to the next.
        const auto one = apply_headset_spec(config, spec, error);
        if (!one) {
            std::fprintf(stderr, "%s: %s\n", g_name, error.c_str());
            usage(stderr);
            return 2;
        }
        // A spec can ask for failing writes by itself, which the check in the option loop does not
        // see.
        if (!tool.write_failures && !one->script.failing_data_writes.empty()) {
            std::fprintf(stderr, "%s: fail-writes: the kernel's writes cannot be made to fail from the device\n",
                         g_name);
            return 2;
        }
        configs.push_back(*one);
    }
    // A script is read whole before anything is plugged: a wrong line ends
    // the run before it starts.
    std::optional<std::vector<Step>> steps;
    if (!script_file.empty()) {
        std::ifstream in(script_file);
        std::string error;
        // With demo a script is refused even if it can be read. If the file cannot be opened, that
        // is the reason given, whichever the command.
        if (command != "run" || !in) {
            std::fprintf(stderr, "%s: %s\n", g_name,
                         in ? "--script goes with run" : ("cannot read " + script_file).c_str());
            return 2;
        }
        // Comes after the specs because the parser is given the defaults and the finished
        // configurations of the headsets.
        steps = parse_script(in, script_file, config, configs, error);
        if (!steps) {
            std::fprintf(stderr, "%s: %s\n", g_name, error.c_str());
            return 2;
        }
    }
    // Without --headset one headset is plugged, or none for a script to plug.
    if (configs.empty() && !steps) configs.push_back(config);

    std::vector<std::unique_ptr<Headset>> headsets;
    ScriptRun::Plug plug;
    try {
        // Both making the bed and plugging a headset may throw. Either ends the run before the
        // program starts, and headsets already plugged are released with the vector.
        plug = tool.make_bed();
        for (const Config& c : configs) headsets.push_back(plug(c));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", g_name, e.what());
        return kScriptFailed;
    }
    for (const auto& headset : headsets) {
        const Config& c = headset->config();
        // The simulator's own lines go to standard error: standard output is
        // the program's (or the demo's).
        std::fprintf(stderr, "Simulated headset plugged in: \"%s\" %04x:%04x version %04x serial %s on port %s\n",
                     c.identity.product.c_str(), c.identity.vendor_id, c.identity.product_id, c.identity.version,
                     c.identity.serial.c_str(), headset->port().c_str());
    }
    // front() is valid here: demo refuses a script, and without a script at least one
    // configuration was plugged.
    if (command == "demo") return run_demo(*headsets.front());

    Beside beside;
    beside.console_file = console;
    std::unique_ptr<ScriptRun> script;
    // Starts true so that a run without a script is not taken for a failed one.
    bool script_done = true;
    if (steps) {
        // The steps are moved out, so `steps` must not be read for its contents afterwards. The
        // script object stays until the end because the callbacks refer to it and the image check
        // asks it about pulled headsets.
        script = std::make_unique<ScriptRun>(plug, std::move(*steps), headsets);
        // The output callbacks are set only for a script that uses the program's lines; otherwise
        // they stay unset.
        if (script->uses_lines()) {
            beside.on_line = [&](const std::string& line) { script->on_line(line); };
            beside.output_ended = [&] { script->output_ended(); };
        }
        // Hands the outcome to run_beside and also keeps it, so that the exit status can be chosen
        // after the record is written.
        beside.alongside = [&] { return script_done = script->run(); };
    }
    const int status = run_beside(program, beside);
    // Each headset that was asked for an upgrade and would take it whole must
    // hold the image byte for byte; one that was never asked got nothing.
    bool image_ok = true;
    for (const auto& headset : headsets) {
        // With no image to compare, image_ok stays true and the program's status decides.
        if (image.empty()) break;
        // The serial tells the lines apart when there are several headsets, or when a script is in
        // use.
        if (headsets.size() > 1 || script) std::fprintf(stderr, "%s: ", headset->config().identity.serial.c_str());
        if (headset->update_requests().empty()) {
            std::fprintf(stderr, "Headset received no upgrade request\n");
            continue;
        }
        // Called for each headset that was asked, even where the outcome is not counted below.
        const bool whole = verify_image(*headset, image);
        // A bench's headset is asked once per plug-in: its restart is no new one.
        if (script)
            std::fprintf(stderr, "%s: %zu upgrade requests\n", headset->config().identity.serial.c_str(),
                         headset->update_requests().size());
        const bool pulled_early = script && script->pulled_early(*headset);
        // A mismatch counts only for a headset that is expected to take the whole image and that
        // the script did not pull early. Once false, image_ok stays false whatever the later
        // headsets hold.
        if (expects_whole_image(headset->config()) && !pulled_early) image_ok = image_ok && whole;
    }
    // Written before the script's outcome is returned, so a failed script still leaves its record.
    // A record that cannot be written replaces the program's status with 3.
    if (!record.empty() && !write_record(record, headsets, image)) {
        std::fprintf(stderr, "%s: cannot write %s\n", g_name, record.c_str());
        return kScriptFailed;
    }
    if (!script_done) return kScriptFailed;
    // The program's own failure comes before the image check: status 5 with a wrong image returns
    // 5, while status 0 with a wrong image returns 1.
    return status != 0 ? status : (image_ok ? 0 : 1);
}
