#include "DeviceLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "BoundCall.h"
#include "ExeFolder.h"
#include "FileName.h"
#include "TrustRoots.h"
#include "StatusChannelText.h"
#include "UserName.h"
#include "platform/kernel_object.h"
#include "platform/win32_debug.h"
#include "platform/win32_error.h"
#include "platform/win32_module.h"
#include "platform/win32_shared_memory.h"

namespace {

// The descriptor a module was loaded through stays open while the module is
// loaded (until the process ends): the loader knows the module by that
// descriptor's name, /proc/self/fd/N, and a debugger, a core's reader or a
// sanitizer's symbolizer opens that name to read its symbols. Closed, the
// number soon names another file, which they read instead (ThreadSanitizer's
// symbolizer crashed on it). A module loaded again keeps its first one.
void KeepLoadedThrough(void* module, FileDescriptor file) {
    static std::mutex mutex;
    static auto* kept = new std::map<void*, FileDescriptor>;  // never freed, as the modules are never unloaded
    const std::lock_guard lock(mutex);
    kept->try_emplace(module, std::move(file));
}

// The platform's file name of the module MurtelaHID.
constexpr const wchar_t* kLibraryFileName = L"libMurtelaHID.so";

constexpr const wchar_t* kChannelName = PROCESS_MAPPING_PREFIX MURTELA_STATUS_CHANNEL_NAME;

std::string NameOf(uid_t uid) { return UserName(uid).value_or("uid " + std::to_string(uid)); }

// Why the channel could not be made (error: the platform's, errnoText: the
// system's words), and what to do.
std::string ChannelProblem(DWORD error, const std::string& errnoText) {
    const std::string path = platform::SharedMemoryObjectPath(kChannelName).value_or("");
    const std::string named = "the status channel " + path;
    struct stat status {};
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS) && ::lstat(path.c_str(), &status) == 0) {
        const std::string owner = status.st_uid == ::geteuid() ? ""
                                                               : ", belongs to " + NameOf(status.st_uid) + ", not to " +
                                                                     NameOf(::geteuid()) + ",";
        return named + " already exists" + owner +
               " and was not made by this program: the device library's progress and results would not reach this "
               "program through it; remove it (sudo rm " +
               path + ") and try again";
    }
    return named + " cannot be created (" + errnoText +
           "): the device library's progress and results could not reach this program; check that /dev/shm is "
           "there and has room, and try again";
}

}  // namespace

const char* LibraryEntryPoints::FirstMissing() const {
    if (!iniDev) return "MurtelaHID_IniDev";
    if (!releaseDev) return "MurtelaHID_ReleaseDev";
    if (!downFW) return "MurtelaHID_DownFW";
    if (!write) return "MurtelaHID_Write";
    if (!read) return "MurtelaHID_Read";
    if (!selectDev) return "MurtelaHID_SelectDev";
    return nullptr;
}

std::string DeviceLibraryPath() {
    const std::wstring folder = GetExeFolder();
    return folder.empty() ? std::string() : FileNameBytes(folder + kLibraryFileName).value_or("");
}

LoadedLibrary LoadDeviceLibrary() { return LoadDeviceLibrary(DeviceLibraryPath()); }

LoadedLibrary LoadDeviceLibrary(const std::string& path) {
    LoadedLibrary library;
    // Checked and loaded through one descriptor: what is run is what was checked.
    const OpenedRoot root = OpenTrustRoot(path, ::geteuid());
    // As root, a library another user can change is never run: it is as
    // good as missing (the faces say why).
    if (RefusesUntrustedRoots()) {
        if (const auto untrusted = UntrustedRootOf("the device library", root)) {
            OutputDebugStringA(("LoadDeviceLibrary: " + untrusted->Description()).c_str());
            return library;
        }
    }
    FileDescriptor file = root.OpenForReading();
    if (file.Valid()) library.module = ::dlopen(file.ProcPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.module) {
        // Why it did not load is worth a developer's debug line.
        const char* why = file.Valid() ? ::dlerror() : std::strerror(errno);
        OutputDebugStringA((std::string("LoadDeviceLibrary: ") +
                            (path.empty() ? "the program's folder is unknown" : path + ": " + (why ? why : "")))
                               .c_str());
        return library;
    }
    KeepLoadedThrough(library.module, std::move(file));
    auto* module = static_cast<HMODULE>(library.module);
    library.entry.iniDev = reinterpret_cast<MurtelaHID_IniDev_fn>(GetProcAddress(module, "MurtelaHID_IniDev"));
    library.entry.releaseDev =
        reinterpret_cast<MurtelaHID_ReleaseDev_fn>(GetProcAddress(module, "MurtelaHID_ReleaseDev"));
    library.entry.downFW = reinterpret_cast<MurtelaHID_DownFW_fn>(GetProcAddress(module, "MurtelaHID_DownFW"));
    library.entry.write = reinterpret_cast<MurtelaHID_Write_fn>(GetProcAddress(module, "MurtelaHID_Write"));
    library.entry.read = reinterpret_cast<MurtelaHID_Read_fn>(GetProcAddress(module, "MurtelaHID_Read"));
    library.entry.selectDev = reinterpret_cast<MurtelaHID_SelectDev_fn>(GetProcAddress(module, "MurtelaHID_SelectDev"));
    return library;
}

StatusChannel CreateStatusChannel() {
    StatusChannel channel;
    // This process's own: the library, loaded here, opens it by the same name.
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, MURTELA_STATUS_CHANNEL_SIZE, kChannelName);
    if (!mapping) {
        const std::string errnoText = std::strerror(errno);
        channel.problem = ChannelProblem(GetLastError(), errnoText);
        return channel;
    }
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view) {
        channel.problem = ChannelProblem(ERROR_SUCCESS, std::strerror(errno));
        CloseHandle(mapping);
        return channel;
    }
    // Also clears what an earlier process of this id left behind.
    std::memset(view, 0, MURTELA_STATUS_CHANNEL_SIZE);
    channel.mapping = mapping;
    channel.view = view;
    return channel;
}

std::int32_t BoundLibrary::IniDev(DeviceId id, std::uint8_t* reportIds, std::uint8_t* reportIdCount) {
    return CallBound(entry_.iniDev, id.vid, id.pid, reportIds, reportIdCount);
}

std::int32_t BoundLibrary::SelectDev(const std::string& serial, const std::string& port) {
    return CallBound(entry_.selectDev, serial.c_str(), port.c_str());
}

std::int32_t BoundLibrary::ReleaseDev() { return CallBound(entry_.releaseDev); }

std::int32_t BoundLibrary::DownFW(const char* path, std::int32_t index) {
    return CallBound(entry_.downFW, path, index);
}

std::int32_t BoundLibrary::Write(const std::uint8_t* report, std::int32_t length) {
    return CallBound(entry_.write, report, length);
}

std::int32_t BoundLibrary::Read(std::uint8_t reportId, std::uint8_t* buffer, std::int32_t length,
                                std::int32_t timeoutMs, std::int32_t retries) {
    return CallBound(entry_.read, reportId, buffer, length, timeoutMs, retries);
}
