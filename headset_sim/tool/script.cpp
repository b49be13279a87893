/*
 * Turns a script into checked steps, then plays them against live headsets while a program runs.
 * Parsing replays each line's effect on a model of the bench, so a step naming an unknown serial,
 * or plugging one that is already in, is refused before anything is carried out. At run time one
 * thread takes the steps in order, and each wait looks at its condition, sleeps until the shared
 * change counter moves, and looks again. Headsets and the program's output move that counter under
 * one mutex. The run looks serials up without checking them, so its steps must come from a parse
 * that knew the same starting headsets.
 */
#include "script.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "headset_spec.h"

namespace headset_sim {

// The 120 in this text is typed out, not taken from kDefaultWithin, so the two have to be changed
// together.
const char* const kScriptHelp =
    "  --script FILE    (run) plug and pull headsets over time, beside the program:\n"
    "                   one step a line, in order; # starts a comment. Without\n"
    "                   --headset the bench starts empty.\n"
    "    plug ITEMS     plug a headset in, ITEMS as --headset takes them; a serial\n"
    "                   plugged before comes again as a new plug once it was pulled\n"
    "    pull SERIAL    pull it out\n"
    "    after CONDITION [within SECONDS] [STEP]\n"
    "                   wait for CONDITION, then carry out STEP (if any); not met\n"
    "                   within SECONDS (default 120), the program is stopped and the\n"
    "                   run ends with status 3, naming the line\n"
    "  conditions, about the headset of the latest plug of SERIAL:\n"
    "    SERIAL started       its first data report arrived\n"
    "    SERIAL progress N    N percent of the --image arrived\n"
    "    SERIAL done          its upgrade ended: after a success, it is back from its\n"
    "                         restart (or gone, never-back; at the result, no-restart);\n"
    "                         a refusal, an unanswered request, a failure result, the\n"
    "                         image's end without a result, unplug-after: when it came\n"
    "    SERIAL back          it came back from its restart\n"
    "    SERIAL pulled        it was pulled out (a pull step, unplug-after)\n"
    "    line \"TEXT\"          a line of the program's standard output holds TEXT (\\\"\n"
    "                         and \\\\ inside) that no line condition before used:\n"
    "                         the earliest, whenever it came. The program's output\n"
    "                         comes through a pipe and goes on at once, byte for\n"
    "                         byte (a program that buffers its output must flush\n"
    "                         its lines)\n"
    "  e.g.  plug serial=A1,product=Model 7,version=0100\n"
    "        after line \"unplug A1\" within 60 pull A1\n"
    "        after A1 pulled plug serial=A1,version=0101,refuse\n"
    "  each step carried out is said on standard error (script: line 2: pulled A1)\n";

// Used both for the step's report and for the failure message. A Line text appears with its
// escapes already resolved, so \" in the script is shown as a bare quote.
std::string Condition::describe() const {
    switch (kind) {
        case Kind::Done:
            return serial + " done";
        case Kind::Back:
            return serial + " back";
        case Kind::Pulled:
            return serial + " pulled";
        case Kind::Started:
            return serial + " started";
        case Kind::Progress:
            return serial + " progress " + std::to_string(percent);
        case Kind::Line:
            return "line \"" + serial + "\"";
    }
    return {};
}

namespace {

// A carriage return counts as blank because getline leaves it on lines that end in CR LF; trimming
// then takes it off.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line without its comment: # at its start or after a blank, outside quotes.
std::string without_comment(const std::string& line) {
    // A # inside a word is kept: "plug product=A#1" stays whole, while "pull A1 # out" is cut
    // before the #. Quotes count in any step, so a # after an unclosed quote is text too.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The escaped character is skipped so that \" does not end the quoted part.
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string trimmed(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The first word of `rest`, taken off it.
std::string word(std::string& rest) {
    // Trimmed before and after the word is taken, so callers can test rest.empty() or look at
    // rest[0] without minding blanks. With nothing left the word is empty, which callers treat as
    // a missing argument.
    rest = trimmed(rest);
    std::size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    std::string first = rest.substr(0, end);
    rest = trimmed(rest.substr(end));
    return first;
}

// A quoted text at the start of `rest`, taken off it.
std::optional<std::string> quoted(std::string& rest) {
    if (rest.empty() || rest[0] != '"') return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '"') {
            rest = trimmed(rest.substr(i + 1));
            return text;
        }
        // A backslash makes the next character literal, whatever it is: \n gives the letter n, not
        // a newline.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        text += rest[i];
    }
    // The closing quote never came; `rest` is left as it was.
    return std::nullopt;
}

// What the script's earlier lines did to a serial.
struct Bench {
    // Entries stay after a pull, so a later condition may still name the serial; a new plug
    // replaces its entry.
    std::map<std::string, Config> latest;  // every serial plugged so far
    std::set<std::string> in;              // those plugged and not pulled since
};

// Takes one line apart from the front, word by word, and returns an error text, empty for success.
// Lines must be given in script order, because each accepted plug or pull changes bench_ for those
// after it. Both base and bench are held by reference and must outlive the parser.
class Parser {
public:
    Parser(const Config& base, Bench& bench) : base_(base), bench_(bench) {}

    // Fills `step` from `rest`; the error when it cannot.
    std::string step(std::string rest, Step& step) {
        const std::string name = word(rest);
        if (name == "plug") return plug(rest, step);
        if (name == "pull") {
            const std::string serial = word(rest);
            if (serial.empty() || !rest.empty()) return "pull takes one SERIAL";
            // Asked before the check for being in, so that a mistyped serial is told apart from
            // one that was pulled earlier.
            if (const std::string unknown = known(serial); !unknown.empty()) return unknown;
            if (!bench_.in.count(serial)) return serial + " is pulled already";
            bench_.in.erase(serial);
            step.action = Step::Action::Pull;
            step.serial = serial;
            return {};
        }
        if (name == "after") {
            Condition condition;
            if (const std::string error = this->condition(rest, condition); !error.empty()) return error;
            // Only the whole word counts. A bare "within" at the end of the line also enters here
            // and is then refused for its empty SECONDS.
            if (rest.rfind("within", 0) == 0 && (rest.size() == 6 || blank(rest[6]))) {
                word(rest);
                const std::string seconds = word(rest);
                char* end = nullptr;
                errno = 0;
                condition.within = std::strtod(seconds.c_str(), &end);
                // strtod also accepts "inf" and "nan", which the isfinite test turns away; *end
                // catches trailing text such as "60s".
                if (seconds.empty() || *end != '\0' || errno != 0 || !std::isfinite(condition.within) ||
                    condition.within <= 0 || condition.within > 86400)
                    return "within takes SECONDS, more than 0 and at most 86400: \"" + seconds + "\"";
            }
            step.waits.push_back(condition);
            // The rest is parsed as a step of its own into the same Step, so waits can be chained:
            // "after A1 done after B2 done within 30 pull A1" gives two waits, of 120 and 30
            // seconds, and then the pull. With nothing left the action stays None and the step
            // only waits.
            return rest.empty() ? std::string() : this->step(rest, step);
        }
        return "unknown step \"" + name + "\"";
    }

private:
    std::string plug(const std::string& items, Step& step) {
        if (items.empty()) return "plug takes ITEMS";
        std::string error;
        // All the rest of the line is ITEMS, which lets a product name hold blanks. Defaults come
        // from base_, not from the serial's previous plug, so a headset plugged again inherits
        // nothing from its last time.
        const auto config = apply_headset_spec(base_, items, error);
        if (!config) return error;
        const std::string& serial = config->identity.serial;
        if (bench_.in.count(serial)) return serial + " is plugged in already: pull it first";
        bench_.in.insert(serial);
        bench_.latest[serial] = *config;
        step.action = Step::Action::Plug;
        step.config = *config;
        step.serial = serial;
        return {};
    }

    std::string known(const std::string& serial) const {
        return bench_.latest.count(serial) ? std::string()
                                           : "unknown serial \"" + serial + "\": no headset plugged before";
    }

    std::string condition(std::string& rest, Condition& condition) {
        const std::string first = word(rest);
        if (first == "line") {
            const auto text = quoted(rest);
            // An empty text is refused because it would be found in every line.
            if (!text || text->empty()) return "line takes a \"TEXT\"";
            condition.kind = Condition::Kind::Line;
            condition.serial = *text;
            return {};
        }
        if (first.empty()) return "after takes a CONDITION";
        if (const std::string unknown = known(first); !unknown.empty()) return unknown;
        condition.serial = first;
        const std::string event = word(rest);
        using Kind = Condition::Kind;
        const std::map<std::string, Kind> kinds = {{"done", Kind::Done},
                                                   {"back", Kind::Back},
                                                   {"pulled", Kind::Pulled},
                                                   {"started", Kind::Started},
                                                   {"progress", Kind::Progress}};
        const auto kind = kinds.find(event);
        if (kind == kinds.end()) return "unknown condition \"" + first + " " + event + "\"";
        condition.kind = kind->second;
        if (condition.kind != Kind::Progress) return {};
        const std::string percent = word(rest);
        char* end = nullptr;
        const long value = std::strtol(percent.c_str(), &end, 10);
        // No errno check is needed: on overflow strtol returns the largest or smallest long, which
        // the range test refuses. "50%" fails on its trailing sign.
        if (percent.empty() || *end != '\0' || value < 0 || value > 100)
            return "progress takes a percentage from 0 to 100: \"" + percent + "\"";
        // known() has passed, so [] finds an entry here and adds none. The size checked is that of
        // the latest plug up to this line.
        if (bench_.latest[first].script.image_size == 0) return first + " progress needs --image (the image's size)";
        condition.percent = static_cast<int>(value);
        return {};
    }

    const Config& base_;
    Bench& bench_;
};

}  // namespace

std::optional<std::vector<Step>> parse_script(std::istream& in, const std::string& name, const Config& base,
                                              const std::vector<Config>& plugged, std::string& error) {
    Bench bench;
    // Headsets plugged from the start count as in, so the script may pull them or wait for them
    // without a plug step.
    for (const Config& config : plugged) {
        bench.latest[config.identity.serial] = config;
        bench.in.insert(config.identity.serial);
    }
    Parser parser(base, bench);
    std::vector<Step> steps;
    std::string text;
    // Blank and comment lines are counted as well, so the number matches the line in the file.
    for (int number = 1; std::getline(in, text); ++number) {
        const std::string written = trimmed(without_comment(text));
        if (written.empty()) continue;
        Step step;
        step.line = number;
        step.text = written;
        if (const std::string wrong = parser.step(written, step); !wrong.empty()) {
            error = name + ":" + std::to_string(number) + ": " + wrong;
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// latest_ holds plain pointers to headsets that the vector owns. Growing the vector moves the
// unique_ptrs, not the headsets, so the pointers stay good as long as no headset is taken out.
ScriptRun::ScriptRun(Plug plug, std::vector<Step> steps, std::vector<std::unique_ptr<Headset>>& headsets)
    : plug_(std::move(plug)), steps_(std::move(steps)), headsets_(headsets) {
    for (const auto& headset : headsets_) {
        latest_[headset->config().identity.serial] = headset.get();
        headset->watch([this] { changed(); });
    }
}

ScriptRun::~ScriptRun() {
    // The callbacks hold `this`, so they are taken back here; the vector belongs to the caller and
    // its headsets live on.
    for (const auto& headset : headsets_) headset->watch(nullptr);
}

bool ScriptRun::uses_lines() const {
    for (const Step& step : steps_)
        for (const Condition& condition : step.waits)
            if (condition.kind == Condition::Kind::Line) return true;
    return false;
}

void ScriptRun::changed() {
    {
        std::lock_guard lock(mutex_);
        // A counter rather than a flag: a waiter compares it with the value it last saw, so nobody
        // has to reset it.
        ++changes_;
    }
    changed_signal_.notify_all();
}

void ScriptRun::on_line(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        // lines_ and used_ grow together and share an index. Lines are kept for the whole run,
        // since a condition reached much later may still ask for one.
        lines_.push_back(line);
        used_.push_back(false);
        ++changes_;
    }
    changed_signal_.notify_all();
}

void ScriptRun::output_ended() {
    {
        std::lock_guard lock(mutex_);
        output_ended_ = true;
        // Counted as a change so that a line condition stops waiting at once instead of sleeping
        // until its deadline.
        ++changes_;
    }
    changed_signal_.notify_all();
}

// For a line condition, success also uses the line up, so a true result must not be thrown away.
// With "A1 ready" and "B2 ready" received, two conditions on "ready" take the first and then the
// second; a third waits for another line.
bool ScriptRun::met(const Condition& condition) {
    if (condition.kind == Condition::Kind::Line) {
        std::lock_guard lock(mutex_);
        // Headsets at a bench finish in any order: a line says what it says
        // whenever it came, and each serves one condition.
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (used_[i] || lines_[i].find(condition.serial) == std::string::npos) continue;
            used_[i] = true;
            return true;
        }
        return false;
    }
    // Read without mutex_, because a headset's change callback takes that mutex. The history is
    // that of the latest plug, so after a new plug "pulled" means the new one.
    const History history = latest_.at(condition.serial)->history();
    switch (condition.kind) {
        case Condition::Kind::Done:
            return history.done > 0;
        case Condition::Kind::Back:
            return history.back > 0;
        case Condition::Kind::Pulled:
            return history.pulled > 0;
        case Condition::Kind::Started:
            return history.data_reports > 0;
        case Condition::Kind::Progress:
            return history.percent >= condition.percent;
        case Condition::Kind::Line:
            break;
    }
    return false;
}

ScriptRun::Outcome ScriptRun::wait(const Condition& condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(condition.within));
    for (;;) {
        unsigned long seen;
        bool ended;
        {
            std::lock_guard lock(mutex_);
            // Both values are taken before the condition is looked at. If `ended` is true, all
            // lines were already in, so the look that follows covers the last of them before the
            // wait gives up.
            seen = changes_;
            ended = output_ended_;
        }
        // Looked at after `seen` was taken: a change meanwhile wakes the wait below at once.
        if (met(condition)) return Outcome::Met;
        // Only line conditions give up here; a headset may still get on after the output has
        // closed.
        if (condition.kind == Condition::Kind::Line && ended) return Outcome::OutputEnded;
        std::unique_lock lock(mutex_);
        // The predicate is checked once more at the deadline, so a change that came just in time
        // gets another look before this counts as timed out.
        if (!changed_signal_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return Outcome::TimedOut;
    }
}

std::string ScriptRun::carry_out(const Step& step) {
    if (step.action == Step::Action::Plug) {
        auto headset = plug_(step.config);
        headset->watch([this] { changed(); });
        latest_[step.serial] = headset.get();
        const Identity& id = step.config.identity;
        char version[8];
        std::snprintf(version, sizeof version, "%04x", id.version);
        // Put together before the headset is moved into the vector, since port() is asked through
        // the pointer that the move empties.
        const std::string said =
            "plugged " + step.serial + " (\"" + id.product + "\" version " + version + ") on port " + headset->port();
        headsets_.push_back(std::move(headset));
        return said;
    }
    if (step.action == Step::Action::Pull) {
        Headset& headset = *latest_.at(step.serial);
        // Asked before unplug(), so that nothing the pull itself adds to the history can count.
        // Kept by address, not serial, so each plug of a serial is judged by itself; the pulled
        // headset stays in headsets_.
        if (headset.history().done == 0) pulled_early_.insert(&headset);
        headset.unplug();
        return "pulled " + step.serial;
    }
    return {};
}

bool ScriptRun::run() {
    for (const Step& step : steps_) {
        std::string said;
        for (const Condition& condition : step.waits) {
            const Outcome outcome = wait(condition);
            if (outcome != Outcome::Met) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", condition.within);
                const std::string why = outcome == Outcome::TimedOut
                                            ? condition.describe() + " not met within " + seconds + " s"
                                            : "the program's output ended first";
                std::fprintf(stderr, "murtela-headset-sim: script: line %d (%s): %s\n", step.line, step.text.c_str(),
                             why.c_str());
                return false;
            }
            said += (said.empty() ? "" : ", then ") + condition.describe();
        }
        std::string done;
        try {
            done = carry_out(step);
        } catch (const std::exception& e) {
            // A bed that cannot take one more headset (no controller free).
            std::fprintf(stderr, "murtela-headset-sim: script: line %d (%s): %s\n", step.line, step.text.c_str(),
                         e.what());
            return false;
        }
        if (!done.empty()) said += (said.empty() ? "" : ", then ") + done;
        std::fprintf(stderr, "script: line %d: %s\n", step.line, said.c_str());
    }
    return true;
}

// Covers pull steps only, not a headset that unplugs itself. The set is filled by the thread in
// run() without a lock, so ask once run() has returned.
bool ScriptRun::pulled_early(const Headset& headset) const { return pulled_early_.count(&headset) > 0; }

}  // namespace headset_sim
