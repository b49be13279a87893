/*
 * Finds dialog templates and icons by id in the application's resource tables. An icon is decoded
 * from its PNG on the first request and kept in a mutex-guarded map. Its handle is the address of
 * the kept entry, which IconImage searches for to get back to the image.
 */
#include <QImage>
#include <map>
#include <memory>
#include <mutex>

#include "icons.h"
#include "platform/resources.h"

namespace platform {
namespace {

struct Icon {
    QImage image;
};

// Loaded icons are shared and live until the process ends, as LoadIcon's.
std::mutex& IconsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<UINT, std::unique_ptr<Icon>>& Icons() {
    static auto* icons = new std::map<UINT, std::unique_ptr<Icon>>;
    return *icons;
}

}  // namespace

const DialogTemplate* FindDialogTemplate(UINT id) {
    for (const DialogTemplate* t : ApplicationResources().dialogs)
        if (t && t->id == id) return t;
    return nullptr;
}

HICON LoadIconResource(UINT id) {
    std::lock_guard lock(IconsMutex());
    auto& icons = Icons();
    if (auto it = icons.find(id); it != icons.end()) return reinterpret_cast<HICON>(it->second.get());
    for (const IconResource& resource : ApplicationResources().icons) {
        if (resource.id != id) continue;
        QImage image;
        // A failed decode is not remembered, so the next request tries again.
        if (!image.loadFromData(resource.png, static_cast<int>(resource.size), "PNG")) return nullptr;
        auto icon = std::make_unique<Icon>(Icon{image.convertToFormat(QImage::Format_ARGB32)});
        // Moving the unique_ptr into the map leaves the Icon at its address, so the handle stays
        // good.
        HICON handle = reinterpret_cast<HICON>(icon.get());
        icons.emplace(id, std::move(icon));
        return handle;
    }
    return nullptr;
}

const QImage* IconImage(HICON icon) {
    if (!icon) return nullptr;
    std::lock_guard lock(IconsMutex());
    // The handle is compared, not dereferenced, so a foreign value just gives null.
    for (const auto& [id, loaded] : Icons())
        if (reinterpret_cast<HICON>(loaded.get()) == icon) return &loaded->image;
    return nullptr;
}

}  // namespace platform
