// The program's resources (dialog templates, icons, version), linked into
// the program as a Windows program's resource section is. The program
// defines ApplicationResources(); the layer finds templates and icons there
// by id.
#pragma once

#include <cstddef>
#include <span>

#include "dialog_template.h"
#include "win32_types.h"

namespace platform {

struct IconResource {
    UINT id;
    const unsigned char* png;  // an RGBA PNG image
    std::size_t size;
};

struct VersionResource {
    LPCWSTR productName;      // shown as the application's name
    LPCWSTR productVersion;   // e.g. L"1.0.1"
    LPCWSTR desktopFileName;  // the .desktop entry's name, without ".desktop"
};

struct ResourceTable {
    std::span<const DialogTemplate* const> dialogs;
    std::span<const IconResource> icons;
    VersionResource version;
};

const ResourceTable& ApplicationResources();

const DialogTemplate* FindDialogTemplate(UINT id);
// A shared icon (never destroyed), or null when the program has none of
// that id.
HICON LoadIconResource(UINT id);

}  // namespace platform
