/*
 * Turns what was read from the configuration into a line that says what to mend, or into an empty
 * string when there is nothing to say. ConfigurationProblem runs its checks from the file down to
 * the ids and keeps the first problem found, so each check may count on the earlier ones having
 * passed. ConfigurationNotice looks only at the section count and is independent of that chain.
 */
#include "ConfigurationCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "CharConv.h"
#include "FileName.h"
#include "NumberText.h"
#include "platform/regular_file.h"

namespace {

constexpr const wchar_t* kExample = L"for example vid=1a2b and pid=3c4d under [hidConnect]";
// A value longer than this is shown cut, with "...".
constexpr std::size_t kShownValue = 16;

// Why the file cannot be read, or empty. Looked at as the reader reads it:
// without blocking, following a link.
std::wstring FileProblem(const std::wstring& path) {
    // A name that has no byte form is treated as ENOENT, so it is told as a missing file.
    const auto bytes = FileNameBytes(path);
    struct stat info {};
    const int error = bytes ? platform::StatWithoutBlocking(bytes->c_str(), info) : ENOENT;
    if (error == ENOENT) return std::wstring(L"no such file; put one beside the program, ") + kExample;
    if (error != 0) {
        CCharConv conv;
        std::unique_ptr<wchar_t[]> reason(conv.AnsiToWide(std::strerror(error)));
        return L"cannot be read (" + std::wstring(reason.get()) + L"); make it readable for this user";
    }
    if (!S_ISREG(info.st_mode)) return L"not a regular file; replace it with the configuration file";
    return {};
}

// The one spelling the headset's ids have in interface paths, lock files
// and the window's scan: "1a2b".
bool IsFourLowerCaseHexDigits(const std::wstring& text) {
    // The length is tested first, since all_of alone would accept an empty text. "1A2B" fails;
    // "0000" passes and is left to the last check in ConfigurationProblem.
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

// What is wrong with one key's value, or empty.
std::wstring IdProblem(const wchar_t* key, const std::wstring& value, const wchar_t* example) {
    const std::wstring sample = std::wstring(key) + L"=" + example;
    if (value.empty()) return std::wstring(L"no ") + key + L" in [hidConnect]; add it, for example " + sample;
    if (IsFourLowerCaseHexDigits(value)) return {};
    // A value of 20 characters is shown as its first 16 and "...", one of exactly 16 as it is.
    const std::wstring shown = value.size() > kShownValue ? value.substr(0, kShownValue) + L"..." : value;
    return std::wstring(key) + L"=" + shown + L" is not four lower-case hexadecimal digits (for example " + sample +
           L")";
}

// A value the reader cut at a NUL, or empty.
std::wstring NulProblem(const wchar_t* key, bool holdsNul, const wchar_t* example) {
    if (!holdsNul) return {};
    return std::wstring(key) + L" holds a NUL byte, where its text stops unseen; write it without one, for example " +
           key + L"=" + example;
}

}  // namespace

std::wstring ConfigurationProblem(const std::wstring& path, const ConfiguredIds& ids) {
    if (path.empty()) return L"QelvaroConfig.ini: the program's folder is unknown, so no configuration is read";
    const std::wstring& vid = ids.vid;
    const std::wstring& pid = ids.pid;
    std::wstring problem = FileProblem(path);
    // The limit itself still passes: 65536 bytes are fine, 65537 are not. This comes before the
    // keys, because a key beyond the limit would look merely absent.
    if (problem.empty() && ids.fileSize > kConfigurationFileLimit)
        problem = L"is " + std::to_wstring(ids.fileSize) + L" bytes, more than the " +
                  std::to_wstring(kConfigurationFileLimit) +
                  L" of a configuration file that are read (the rest is never looked at); keep only [hidConnect] "
                  L"with vid and pid in it";
    // The NUL checks must come before those for empty text: a value that starts with a NUL has an
    // empty text and would otherwise be told as a missing key.
    if (problem.empty()) problem = NulProblem(L"vid", ids.vidHoldsNul, L"1a2b");
    if (problem.empty()) problem = NulProblem(L"pid", ids.pidHoldsNul, L"3c4d");
    // Both missing is told at once; IdProblem alone would name vid first and pid only after that
    // was mended.
    if (problem.empty() && vid.empty() && pid.empty())
        problem = std::wstring(L"no vid and pid in [hidConnect]; add them, ") + kExample;
    if (problem.empty()) problem = IdProblem(L"vid", vid, L"1a2b");
    if (problem.empty()) problem = IdProblem(L"pid", pid, L"3c4d");
    if (problem.empty() && (!IsDeviceId(vid) || !IsDeviceId(pid)))
        problem =
            L"no valid vid and pid in [hidConnect] (hexadecimal IDs other than 0, for example vid=1a2b); no "
            L"headset is looked for";
    return problem.empty() ? problem : path + L": " + problem;
}

std::wstring ConfigurationNotice(const std::wstring& path, const ConfiguredIds& ids) {
    if (ids.sections < 2) return {};
    return path + L": [hidConnect] is there " + std::to_wstring(ids.sections) +
           L" times; each key is read from the first of them that has it, so a value in a later one may go "
           L"unused: keep one [hidConnect] with vid and pid in it";
}
