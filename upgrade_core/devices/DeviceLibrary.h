// The device library as the programs call it: connect, release, download,
// the raw report console's write and read, and the status channel the
// library writes its messages into. The window and the command bind
// libMurtelaHID.so (BoundLibrary); tests put a fake in its place.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceId.h"
#include "MurtelaHID.h"
#include "StatusChannelText.h"

class DeviceLibrary {
public:
    virtual ~DeviceLibrary() = default;
    // MurtelaHID_IniDev: 1 when the session started.
    virtual std::int32_t IniDev(DeviceId id, std::uint8_t* reportIds, std::uint8_t* reportIdCount) = 0;
    // MurtelaHID_SelectDev: which headset the next IniDev takes (by port, else
    // serial; both empty: the first). 1 when chosen.
    virtual std::int32_t SelectDev(const std::string& serial, const std::string& port) = 0;
    virtual std::int32_t ReleaseDev() = 0;
    // MurtelaHID_DownFW, on the session's worker thread: 1 success, 0 or -1 failure.
    virtual std::int32_t DownFW(const char* path, std::int32_t index) = 0;
    // MurtelaHID_Write and MurtelaHID_Read: one report out, one report back
    // (the window's report console; the session calls neither).
    virtual std::int32_t Write(const std::uint8_t* report, std::int32_t length) = 0;
    virtual std::int32_t Read(std::uint8_t reportId, std::uint8_t* buffer, std::int32_t length, std::int32_t timeoutMs,
                              std::int32_t retries) = 0;
    // The library's last status message (empty without a channel).
    virtual std::string StatusText() const = 0;
};

// The entry points; a null one was not found.
struct LibraryEntryPoints {
    MurtelaHID_IniDev_fn iniDev = nullptr;
    MurtelaHID_ReleaseDev_fn releaseDev = nullptr;
    MurtelaHID_DownFW_fn downFW = nullptr;
    MurtelaHID_Write_fn write = nullptr;
    MurtelaHID_Read_fn read = nullptr;
    MurtelaHID_SelectDev_fn selectDev = nullptr;

    // The name of the first entry point that is missing, or null.
    const char* FirstMissing() const;
};

// The library file beside the program: "<program folder>libMurtelaHID.so";
// empty when the program's folder is unknown.
std::string DeviceLibraryPath();

// Loads the library from the program's folder (or path) and binds its entry
// points by name. A library that does not load gives a null module and no
// entry point; so does, as root, one that another user can change
// (TrustRoots.h). The file checked is the file loaded, through its descriptor.
struct LoadedLibrary {
    void* module = nullptr;  // kept until the process ends, as the program needs it throughout
    LibraryEntryPoints entry;
};
LoadedLibrary LoadDeviceLibrary();
LoadedLibrary LoadDeviceLibrary(const std::string& path);

// The status channel: this process's own (MurtelaHID.h names it), created
// exclusively, zeroed and owned by the program until the process ends; the
// library opens it by name on every connect. An object already under its
// name (another user's, made to catch this process's progress or to feed it
// false results) is never used: the platform makes the channel under the
// next name of its sequence, where the library finds it.
struct StatusChannel {
    void* mapping = nullptr;  // null when it could not be created
    char* view = nullptr;
    // Without a channel: what happened and what to do, one sentence
    // ("the status channel /dev/shm/... belongs to ana, not to root: ...").
    std::string problem;
};
StatusChannel CreateStatusChannel();

// The library as both programs bind it: its entry points (a null one fails
// as BoundCall.h says, uncalled) and the status channel's view (null: no
// text).
class BoundLibrary : public DeviceLibrary {
public:
    BoundLibrary(const LibraryEntryPoints& entry, const char* channelView) : entry_(entry), view_(channelView) {}
    std::int32_t IniDev(DeviceId id, std::uint8_t* reportIds, std::uint8_t* reportIdCount) override;
    std::int32_t SelectDev(const std::string& serial, const std::string& port) override;
    std::int32_t ReleaseDev() override;
    std::int32_t DownFW(const char* path, std::int32_t index) override;
    std::int32_t Write(const std::uint8_t* report, std::int32_t length) override;
    std::int32_t Read(std::uint8_t reportId, std::uint8_t* buffer, std::int32_t length, std::int32_t timeoutMs,
                      std::int32_t retries) override;
    std::string StatusText() const override { return ReadStatusText(view_); }

private:
    const LibraryEntryPoints entry_;
    const char* view_;
};
