/*
 * Loads the library with dlopen, binds its six exports to function pointers and unloads it with
 * the object. A new instance is refused while an earlier load is still mapped, because its global
 * state would carry over into the next test.
 */
#include "murtela_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace {

// Throws with the export's name, so a missing function shows at load and not as a null call later.
void* bind(void* module, const char* name) {
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return symbol;
}

}  // namespace

MurtelaLibrary::MurtelaLibrary() {
    // Every test relies on the library's load state.
    if (!unloaded()) throw std::runtime_error("the library is still loaded from an earlier test");
    module_ = dlopen(MURTELA_HID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    IniDev = reinterpret_cast<MurtelaHID_IniDev_fn>(bind(module_, "MurtelaHID_IniDev"));
    ReleaseDev = reinterpret_cast<MurtelaHID_ReleaseDev_fn>(bind(module_, "MurtelaHID_ReleaseDev"));
    DownFW = reinterpret_cast<MurtelaHID_DownFW_fn>(bind(module_, "MurtelaHID_DownFW"));
    Write = reinterpret_cast<MurtelaHID_Write_fn>(bind(module_, "MurtelaHID_Write"));
    Read = reinterpret_cast<MurtelaHID_Read_fn>(bind(module_, "MurtelaHID_Read"));
    SelectDev = reinterpret_cast<MurtelaHID_SelectDev_fn>(bind(module_, "MurtelaHID_SelectDev"));
}

MurtelaLibrary::~MurtelaLibrary() {
    if (module_ != nullptr) dlclose(module_);
}

bool MurtelaLibrary::unloaded() {
    // RTLD_NOLOAD loads nothing, but on a hit it still adds a reference, which the dlclose below
    // gives back.
    void* still = dlopen(MURTELA_HID_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return true;
    dlclose(still);
    return false;
}
