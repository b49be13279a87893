// murtela-headset-sim --script FILE: a bench over time. Steps plug and pull
// headsets, each in turn, and may wait first for what a headset went
// through or for a line of the program's output, so that a run follows
// events rather than a clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "headset_sim/headset.h"

namespace headset_sim {

// The script's grammar, for --help.
extern const char* const kScriptHelp;

// The guard of a wait that names none, in seconds.
inline constexpr double kDefaultWithin = 120;

// What a wait waits for.
struct Condition {
    enum class Kind { Done, Back, Pulled, Started, Progress, Line };
    Kind kind = Kind::Done;
    std::string serial;  // the headset's; for Line, the text
    int percent = 0;     // Progress
    double within = kDefaultWithin;
    std::string describe() const;  // as written: "A1 progress 50", "line \"ready\""
};

struct Step {
    int line = 0;
    std::string text;              // the line as written
    std::vector<Condition> waits;  // one after another, before the action
    enum class Action { None, Plug, Pull };
    Action action = Action::None;
    Config config;       // Plug
    std::string serial;  // Plug, Pull
};

// The steps of a script; nullopt with `error` as "NAME:LINE: what is wrong"
// when one cannot be carried out. `base` gives each plug's defaults; the
// headsets of `plugged` are in from the start.
std::optional<std::vector<Step>> parse_script(std::istream& in, const std::string& name, const Config& base,
                                              const std::vector<Config>& plugged, std::string& error);

// Carries the steps out against the bed, beside the program.
class ScriptRun {
public:
    // Plugs a headset in, on whichever bed the run uses.
    using Plug = std::function<std::unique_ptr<Headset>(const Config&)>;
    // `headsets` holds those plugged from the start; the run adds its own.
    ScriptRun(Plug plug, std::vector<Step> steps, std::vector<std::unique_ptr<Headset>>& headsets);
    ~ScriptRun();  // the headsets stop telling it their changes
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    bool uses_lines() const;
    // The program's output, line by line, and its end.
    void on_line(const std::string& line);
    void output_ended();

    // Every step in order; false when a wait failed (said on standard error).
    bool run();
    // Whether the script pulled the headset before its upgrade was done: it
    // was not expected to take the whole image.
    bool pulled_early(const Headset& headset) const;

private:
    enum class Outcome { Met, TimedOut, OutputEnded };
    Outcome wait(const Condition& condition);
    bool met(const Condition& condition);
    void changed();
    std::string carry_out(const Step& step);

    Plug plug_;
    std::vector<Step> steps_;
    std::vector<std::unique_ptr<Headset>>& headsets_;
    std::map<std::string, Headset*> latest_;  // the latest plug of each serial
    std::set<const Headset*> pulled_early_;

    std::mutex mutex_;  // never held while a headset is called
    std::condition_variable changed_signal_;
    unsigned long changes_ = 0;
    std::vector<std::string> lines_;
    std::vector<bool> used_;  // each of lines_: a line condition was met by it
    bool output_ended_ = false;
};

}  // namespace headset_sim
