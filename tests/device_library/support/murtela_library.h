// The device library as the upgrade tool uses it: loaded at run time from
// the build's bin folder and bound by its export names. Each instance
// is a fresh load, so every test starts from the library's load state.
#pragma once

#include <string>

#include "MurtelaHID.h"

class MurtelaLibrary {
public:
    MurtelaLibrary();
    ~MurtelaLibrary();
    MurtelaLibrary(const MurtelaLibrary&) = delete;
    MurtelaLibrary& operator=(const MurtelaLibrary&) = delete;

    MurtelaHID_IniDev_fn IniDev = nullptr;
    MurtelaHID_ReleaseDev_fn ReleaseDev = nullptr;
    MurtelaHID_DownFW_fn DownFW = nullptr;
    MurtelaHID_Write_fn Write = nullptr;
    MurtelaHID_Read_fn Read = nullptr;
    MurtelaHID_SelectDev_fn SelectDev = nullptr;

    // True when no copy of the library stays mapped after the last unload.
    static bool unloaded();

private:
    void* module_ = nullptr;
};
