/*
 * Turns one SPEC into a Config by applying its comma-separated items, in order, to a copy of the
 * defaults, and judges from a finished Config whether a transfer should run to its end.
 * apply_headset_spec matches each item as a bare flag or as key=value and leaves range checks to
 * number(). One bad item rejects the whole SPEC. expects_whole_image reads the same script fields
 * that the items set, so a new kind of failure has to be considered in both.
 */
#include "headset_spec.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace headset_sim {

const char* const kHeadsetSpecHelp =
    "  --headset SPEC   plug one more headset; with several, each is one --headset,\n"
    "                   the options above its defaults. SPEC is a comma-separated list of\n"
    "                   serial=TEXT, product=TEXT, version=HEX, vid=HEX, pid=HEX, refuse,\n"
    "                   no-answer, no-result, fail-result, unplug-after=N, fail-writes=N,\n"
    "                   restart-delay=MS, restart-version=HEX, no-restart, never-back,\n"
    "                   restart-elsewhere (it comes back on another port),\n"
    "                   e.g. --headset serial=A1 --headset serial=B2,refuse\n";

namespace {

// The library gives a report up after this many failed writes in a row.
constexpr int kLibraryWriteTries = 5;

std::optional<long> number(const std::string& text, int base, long least, long most) {
    // `end` must reach the end of the text, so "12ab" in base 10 is refused although strtol reads
    // 12. errno is cleared first because strtol sets it on overflow but does not reset it on
    // success.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Config> apply_headset_spec(Config config, const std::string& spec, std::string& error) {
    std::stringstream items(spec);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Only the first '=' splits: "serial=A=1" gives the value "A=1". A flag must have none, so
        // "refuse=" is an error. An empty item, as in "a,,b", is one too, but a trailing comma
        // adds no item.
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const bool flag = eq == std::string::npos;
        Script& script = config.script;
        if (flag && key == "refuse") {
            script.answer = Answer::Refuse;
        } else if (flag && key == "no-answer") {
            script.answer = Answer::Never;
        } else if (flag && key == "no-result") {
            script.result = Result::None;
        } else if (flag && key == "fail-result") {
            script.result = Result::Failure;
        } else if (flag && key == "no-restart") {
            config.restart.enabled = false;
        } else if (flag && key == "never-back") {
            config.restart.never_back = true;
        } else if (flag && key == "restart-elsewhere") {
            config.restart.elsewhere = true;
        } else if (!flag && key == "restart-delay" && number(value, 10, 0, 1000000000)) {
            // The condition has parsed the value already, so the optional holds one here; a number
            // out of range matches no branch and ends in the error below.
            config.restart.delay = std::chrono::milliseconds(*number(value, 10, 0, 1000000000));
        } else if (!flag && key == "restart-version" && number(value, 16, 0, 0xFFFF)) {
            config.restart.version = static_cast<uint16_t>(*number(value, 16, 0, 0xFFFF));
        } else if (!flag && key == "vid" && number(value, 16, 0, 0xFFFF)) {
            config.identity.vendor_id = static_cast<uint16_t>(*number(value, 16, 0, 0xFFFF));
        } else if (!flag && key == "pid" && number(value, 16, 0, 0xFFFF)) {
            config.identity.product_id = static_cast<uint16_t>(*number(value, 16, 0, 0xFFFF));
        } else if (!flag && key == "serial") {
            config.identity.serial = value;
        } else if (!flag && key == "product") {
            config.identity.product = value;
        } else if (!flag && key == "version" && number(value, 16, 0, 0xFFFF)) {
            config.identity.version = static_cast<uint16_t>(*number(value, 16, 0, 0xFFFF));
        } else if (!flag && key == "unplug-after" && number(value, 10, 1, 1000000000)) {
            script.unplug_after_reports = static_cast<int>(*number(value, 10, 1, 1000000000));
        } else if (!flag && key == "fail-writes" && number(value, 10, 1, 1000)) {
            // fail-writes=3 marks the first data write that can fail and the two after it. The set
            // only grows, so a later, smaller fail-writes does not take back an earlier one,
            // unlike the other keys, where the last item wins.
            for (long k = 0; k < *number(value, 10, 1, 1000); ++k)
                script.failing_data_writes.insert(kFirstFailingDataWrite + static_cast<int>(k));
        } else {
            error = "--headset: \"" + item + "\" is not an item of SPEC";
            return std::nullopt;
        }
    }
    return config;
}

// Restart settings play no part. A pause with a negative resume_after rules the whole image out,
// and so do five failing writes, while four still leave the library a try that succeeds.
bool expects_whole_image(const Config& config) {
    const Script& script = config.script;
    for (const Pause& pause : script.pauses)
        if (pause.resume_after.count() < 0) return false;
    return script.answer == Answer::Accept && script.result == Result::Success && script.unplug_after_reports == 0 &&
           static_cast<int>(script.failing_data_writes.size()) < kLibraryWriteTries;
}

}  // namespace headset_sim
