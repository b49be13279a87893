#include "ConfigurationCheck.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "CharConv.h"
#include "NumberText.h"
#include "platform/regular_file.h"

namespace {

constexpr const wchar_t* kExample = L"for example vid=1a2b and pid=3c4d under [hidConnect]";

// Why the file cannot be read, or empty. Looked at as the reader reads it:
// without blocking, following a link.
std::wstring FileProblem(const std::wstring& path) {
    CCharConv conv;
    std::unique_ptr<char[]> ansi(conv.WideToAnsi(path.c_str()));
    struct stat info {};
    const int error = platform::StatWithoutBlocking(ansi.get(), info);
    if (error == ENOENT) return std::wstring(L"no such file; put one beside the program, ") + kExample;
    if (error != 0) {
        std::unique_ptr<wchar_t[]> reason(conv.AnsiToWide(std::strerror(error)));
        return L"cannot be read (" + std::wstring(reason.get()) + L"); make it readable for this user";
    }
    if (!S_ISREG(info.st_mode)) return L"not a regular file; replace it with the configuration file";
    return {};
}

}  // namespace

std::wstring ConfigurationProblem(const std::wstring& path, const std::wstring& vid, const std::wstring& pid) {
    if (path.empty()) return L"QelvaroConfig.ini: the program's folder is unknown, so no configuration is read";
    std::wstring problem = FileProblem(path);
    if (problem.empty() && vid.empty() && pid.empty())
        problem = std::wstring(L"no vid and pid in [hidConnect]; add them, ") + kExample;
    if (problem.empty() && (!IsDeviceId(vid) || !IsDeviceId(pid)))
        problem =
            L"no valid vid and pid in [hidConnect] (hexadecimal IDs other than 0, for example vid=1a2b); no "
            L"headset is looked for";
    return problem.empty() ? problem : path + L": " + problem;
}
