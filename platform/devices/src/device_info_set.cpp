/*
 * Keeps a registry of the sets now alive, so that a path can be turned back into the facts of its
 * scan without asking udev again. Constructor, destructor and lookup share one mutex.
 */
#include "device_info_set.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace platform {
namespace {

// Never freed, so a set destroyed during program exit still finds it.
std::mutex& LiveSetsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<const DeviceInfoSet*>& LiveSets() {
    static auto* sets = new std::set<const DeviceInfoSet*>;
    return *sets;
}

std::vector<std::wstring> PathsOf(const std::vector<HidInterface>& list) {
    std::vector<std::wstring> paths;
    for (const HidInterface& hid : list) paths.push_back(InterfacePath(hid));
    return paths;
}

}  // namespace

// The member order matters: paths is computed from interfaces.
DeviceInfoSet::DeviceInfoSet(std::vector<HidInterface> list) : interfaces(std::move(list)), paths(PathsOf(interfaces)) {
    std::lock_guard lock(LiveSetsMutex());
    LiveSets().insert(this);
}

DeviceInfoSet::~DeviceInfoSet() {
    std::lock_guard lock(LiveSetsMutex());
    LiveSets().erase(this);
}

std::optional<HidInterface> ListedInterface(const std::wstring& path) {
    std::lock_guard lock(LiveSetsMutex());
    for (const DeviceInfoSet* set : LiveSets()) {
        auto it = std::find(set->paths.begin(), set->paths.end(), path);
        // Both vectors share one order, so the path's position also finds its facts.
        if (it != set->paths.end()) return set->interfaces[static_cast<std::size_t>(it - set->paths.begin())];
    }
    return std::nullopt;
}

}  // namespace platform
