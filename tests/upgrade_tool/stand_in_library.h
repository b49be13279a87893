// The library a test gives the window in place of the one it binds
// (CTavrelDlg::UseLibrary, before DoModal): the real library of the
// program's folder, the module the window loads too, through the core's
// binding, except for the calls whose answer the test sets. An answer is
// set on the UI thread, while no download runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceLibrary.h"
#include "StatusChannelText.h"
#include "TavrelDlg.h"

namespace qelvaro_test {

class StandInLibrary : public DeviceLibrary {
public:
    // entry: the real library's entry points; an emptied one is unbound.
    StandInLibrary(const CTavrelDlg& dlg, const LibraryEntryPoints& entry) : real(entry, nullptr), dlg_(dlg) {}

    // Answers in the real library's place; empty: the real library answers.
    std::function<std::int32_t(DeviceId, std::uint8_t*, std::uint8_t*)> iniDev;
    std::function<std::int32_t()> releaseDev;
    std::function<std::int32_t(std::uint8_t, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t)> read;

    // The real library, for an answer that passes the call on.
    BoundLibrary real;

    std::int32_t IniDev(DeviceId id, std::uint8_t* reportIds, std::uint8_t* reportIdCount) override {
        return iniDev ? iniDev(id, reportIds, reportIdCount) : real.IniDev(id, reportIds, reportIdCount);
    }
    std::int32_t SelectDev(const std::string& serial, const std::string& port) override {
        return real.SelectDev(serial, port);
    }
    std::int32_t ReleaseDev() override { return releaseDev ? releaseDev() : real.ReleaseDev(); }
    std::int32_t DownFW(const char* path, std::int32_t index) override { return real.DownFW(path, index); }
    std::int32_t Write(const std::uint8_t* report, std::int32_t length) override { return real.Write(report, length); }
    std::int32_t Read(std::uint8_t reportId, std::uint8_t* buffer, std::int32_t length, std::int32_t timeoutMs,
                      std::int32_t retries) override {
        return read ? read(reportId, buffer, length, timeoutMs, retries)
                    : real.Read(reportId, buffer, length, timeoutMs, retries);
    }
    // The dialog's own channel, which it makes while it initialises.
    std::string StatusText() const override { return ReadStatusText(dlg_.m_pSharedMem); }

private:
    const CTavrelDlg& dlg_;
};

// Gives dlg a stand-in over the real library (entry: its entry points, all
// bound unless the test empties some) and returns it; dlg owns it.
inline StandInLibrary& StandIn(CTavrelDlg& dlg, const LibraryEntryPoints& entry = LoadDeviceLibrary().entry) {
    auto library = std::make_unique<StandInLibrary>(dlg, entry);
    StandInLibrary& standIn = *library;
    dlg.UseLibrary(std::move(library));
    return standIn;
}

// A session start that fails as the library's does when it finds no
// device.
inline std::int32_t FailWithMinus2(DeviceId, std::uint8_t*, std::uint8_t*) { return -2; }

}  // namespace qelvaro_test
